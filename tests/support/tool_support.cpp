#include "tool_support.h"

#include "api/entry.h"
#include "platform/locked_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace zephlog::test {

store::log_record numbered_record(unsigned n) {
    const std::string line = "entry " + std::to_string(n);
    const std::string_view lines[] = {line};
    return store::make_record(static_cast<std::int32_t>(1765400000 + n), static_cast<int>(n % 5),
                              static_cast<std::uint16_t>(n), lines);
}

void store_numbered(const std::string &path, unsigned first, unsigned count) {
    const store::log_destination destination{&platform::system_file_ops, path.c_str()};
    for (unsigned n = first; n < first + count; ++n) {
        if (!store::store_record(destination, numbered_record(n))) throw std::runtime_error("cannot store in " + path);
    }
}

std::vector<std::uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> build_program(const std::string &program) {
    // A cross build's programs run under its emulator (qemu-i386): the kernel may not run them itself.
    const std::string emulator = ZEPHLOG_TEST_EMULATOR;
    if (emulator.empty()) return {program};
    return {emulator, program};
}

pid_t start_command(const std::vector<std::string> &command, const std::string &out_path,
                    const std::string &err_path) {
    std::vector<char *> argv;
    for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + command.front());
    return child;
}

pid_t start(const std::string &program, const std::vector<std::string> &args, const std::string &out_path,
            const std::string &err_path) {
    std::vector<std::string> command = build_program(program);
    command.insert(command.end(), args.begin(), args.end());
    return start_command(command, out_path, err_path);
}

int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

run_result run_command(const std::vector<std::string> &command, const temp_dir &dir) {
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    const int status = wait_for(start_command(command, out, err));
    return {status, read_text(out), read_text(err)};
}

run_result run(const std::string &program, const std::vector<std::string> &args, const temp_dir &dir) {
    std::vector<std::string> command = build_program(program);
    command.insert(command.end(), args.begin(), args.end());
    return run_command(command, dir);
}

run_result zephlog(const std::vector<std::string> &args, const temp_dir &dir) { return run(ZEPHLOG_TOOL, args, dir); }

std::string test_log_path;

std::int32_t log_to_test_file(int type, int number, const char *message, ...) {
    std::va_list args;
    va_start(args, message);
    const store::log_destination destination{&platform::system_file_ops, test_log_path.c_str()};
    const std::int32_t time = log_entry(destination, type, number, message, args);
    va_end(args);
    return time;
}

}  // namespace zephlog::test
