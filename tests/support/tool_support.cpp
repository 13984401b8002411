/*
 * Builds command lines for the build's programs, putting the cross build's emulator first when one
 * is configured, and runs them as child processes with standard output and error caught in files.
 * run and zephlog go through build_program, while run_command takes its command as given.
 * log_to_test_file gives tests a variadic logger that writes through the real store into
 * test_log_path.
 */
#include "tool_support.h"

#include "api/entry.h"
#include "platform/locked_file.h"

#include <cstdarg>
#include <cstdlib>

namespace zephlog::test {

std::vector<std::string> build_program(const std::string &program) {
    // A cross build's programs run under its emulator (qemu-i386): the kernel may not run them itself.
    const std::string emulator = ZEPHLOG_TEST_EMULATOR;
    // A native build has an empty emulator, so the program runs alone.
    if (emulator.empty()) return {program};
    return {emulator, program};
}

pid_t start(const std::string &program, const std::vector<std::string> &args, const std::string &out_path,
            const std::string &err_path) {
    std::vector<std::string> command = build_program(program);
    command.insert(command.end(), args.begin(), args.end());
    return start_command(command, out_path, err_path);
}

run_result run_command(const std::vector<std::string> &command, const temp_dir &dir) {
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    // The files are read only after wait_for returns, so they hold the child's whole output.
    const int status = wait_for(start_command(command, out, err));
    return {status, read_text(out), read_text(err)};
}

run_result run(const std::string &program, const std::vector<std::string> &args, const temp_dir &dir) {
    std::vector<std::string> command = build_program(program);
    command.insert(command.end(), args.begin(), args.end());
    return run_command(command, dir);
}

run_result zephlog(const std::vector<std::string> &args, const temp_dir &dir) { return run(ZEPHLOG_TOOL, args, dir); }

// Empty until a test sets it; log_to_test_file reads it on each call.
std::string test_log_path;

std::int32_t log_to_test_file(int type, int number, const char *message, ...) {
    std::va_list args;
    va_start(args, message);
    // The destination is built on every call, so a new test_log_path takes effect at the next
    // entry.
    const store::log_destination destination{&platform::system_file_ops, test_log_path.c_str()};
    const std::int32_t time = log_entry(destination, type, number, message, args);
    va_end(args);
    return time;
}

}  // namespace zephlog::test
