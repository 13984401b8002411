// Helpers for the tests of the zephlog command: temporary log files, written through the real writer or byte by
// byte (log_files.h), and the command run as a child process.
#pragma once

#include "log_files.h"
#include "process.h"
#include "store/format.h"
#include "temp_dir.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zephlog::test {

struct run_result {
    int status;  // the exit status, or 128 + the signal that ended the program
    std::string out;
    std::string err;
};

// The command line that runs one of the build's programs: under the cross build's emulator, if it has one.
std::vector<std::string> build_program(const std::string &program);

// Runs the build's `program` with `args`, its output caught in files of `dir`, and waits for it.
run_result run(const std::string &program, const std::vector<std::string> &args, const temp_dir &dir);

// Runs `command` as it stands (a program of the machine's first), with its output caught in files of `dir`.
run_result run_command(const std::vector<std::string> &command, const temp_dir &dir);

// Runs the zephlog command.
run_result zephlog(const std::vector<std::string> &args, const temp_dir &dir);

// Starts the build's `program` with its standard output and error going to the given files; does not wait.
pid_t start(const std::string &program, const std::vector<std::string> &args, const std::string &out_path,
            const std::string &err_path);

// A logging call like the library's, into the file at test_log_path: the function the shell logger is handed.
extern std::string test_log_path;
std::int32_t log_to_test_file(int type, int number, const char *message, ...);

}  // namespace zephlog::test
