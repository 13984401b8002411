// The zephlog command's subcommands: each lives in a file of its own and is one row of the table in commands.cpp.
// A row adds the subcommand's options to the command line and runs it once the line is parsed; the options are
// kept by the subcommand's file.
#pragma once

#include "model/arguments.h"

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zephlog::tools {

constexpr int status_ok = 0;
constexpr int status_failed = 1;  // the file cannot be read, has faults, or the entry cannot be logged
constexpr int status_usage = 2;
constexpr int status_unknown = 3;  // a monitoring plugin's UNKNOWN: every failure of `check`

// Standard output took less than the command wrote; code() is the system's reason, taken at the failing call.
struct output_error : std::runtime_error {
    explicit output_error(int code);
    int code() const { return code_; }

private:
    int code_;
};

// Sends what standard output still buffers; throws output_error when it, or an earlier write, failed.
void flush_output();

struct command {
    const char *name;
    const char *about;  // the subcommand's line in the help
    void (*add_options)(CLI::App &subcommand);
    int (*run)(const CLI::App &subcommand);  // the exit status; throws what exit_status() maps
    // A monitoring plugin (check): every outcome but its judgement, a wrong command line and --help included, is
    // UNKNOWN (3), told in one line on standard output.
    bool plugin = false;

    int usage_status() const { return plugin ? status_unknown : status_usage; }
    int failure_status() const { return plugin ? status_unknown : status_failed; }  // the output's included
    int help_status() const { return plugin ? status_unknown : status_ok; }
};

// The file the library stores its entries in.
std::string default_file();

// The rows of the table, one per subcommand file.
void add_show_options(CLI::App &subcommand);
int run_show(const CLI::App &subcommand);
void add_follow_options(CLI::App &subcommand);
int run_follow(const CLI::App &subcommand);
std::vector<std::string> &exec_command();  // follow --exec's program and its arguments, taken off the command line
void add_forward_options(CLI::App &subcommand);
int run_forward(const CLI::App &subcommand);
void add_stats_options(CLI::App &subcommand);
int run_stats(const CLI::App &subcommand);
void add_log_options(CLI::App &subcommand);
int run_log(const CLI::App &subcommand);
void add_verify_options(CLI::App &subcommand);
int run_verify(const CLI::App &subcommand);
void add_snapshot_options(CLI::App &subcommand);
int run_snapshot(const CLI::App &subcommand);
#ifdef _WIN32
void add_service_options(CLI::App &subcommand);  // commands/service_win.cpp
int run_service(const CLI::App &subcommand);
#endif
void add_check_options(CLI::App &subcommand);
int run_check(const CLI::App &subcommand);

// Parses the command line, runs the subcommand it names, and returns the exit status.
int run_command_line(int argc, char **argv);

}  // namespace zephlog::tools
