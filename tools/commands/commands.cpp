// The command table, the parsing of the command line, and the one mapping of failures to exit statuses.
#include "commands/command.h"

#include "model/arguments.h"
#include "commands/check.h"
#include "commands/exec_queue.h"
#include "model/filter.h"
#include "model/log_image.h"
#include "output/paging.h"
#include "platform/tool_services.h"

#include "store/writer.h"
#include "zephlog_version.h"

#include <CLI/CLI.hpp>
#include <boost/format/exceptions.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

namespace zephlog::tools {
namespace {

constexpr command commands[] = {
    {"show", "Print the kept records, oldest first", add_show_options, run_show},
    {"follow", "Print the last records, then new ones as they are stored (Ctrl-C stops)", add_follow_options,
     run_follow},
    {"forward", "Send each record to a syslog collector (RELP or TCP) as RFC 5424, until SIGTERM",
     add_forward_options, run_forward},
    {"stats", "Count the kept records by type and number, their time span and rate, and chart them over time",
     add_stats_options, run_stats},
    {"log", "Store an entry through the library, like logger(1); type 5 is fatal: its box text goes to standard "
            "error and the status is 255",
     add_log_options, run_log},
    {"verify", "Check the file and report every fault with its slot", add_verify_options, run_verify},
    {"check", "Count the records that pass the filters as a monitoring plugin does: one line ZEPHLOG OK, WARNING, "
              "CRITICAL or UNKNOWN with performance data, and the status 0, 1, 2 or 3",
     add_check_options, run_check, true},
    {"snapshot", "Write the copy of the log file a reader makes, consistent between two stores, to OUT (for a "
                 "ticket); 'zephlog show OUT' reads it",
     add_snapshot_options, run_snapshot},
#ifdef _WIN32
    {"service", "Windows: the forwarder as the service zephlog-forward, started with Windows (install, remove)",
     add_service_options, run_service},
#endif
};

// What every subcommand shares, said once: in `zephlog --help` (and the manual page). Each subcommand's help says
// what it needs itself.
std::string footer() {
    return "Times (--since, --until) are local, or UTC with --utc: " + std::string(time_forms) +
           ".\n\nFILE defaults to " + default_file() +
           " (ZEPHLOG_LOG_FILE, or else the path compiled into the library); '-' reads a copy of the file from "
           "standard input.\n"
           "JSON lines hold time (seconds since 1970), iso, slot, type, type_name, number and lines. Lines are "
           "UTF-8; a line with other bytes has them replaced by U+FFFD, and the record then also has lines_hex "
           "with every line's exact bytes. A time of -1 (what a 32-bit clock gives past 2038) is shown as "
           "'unknown time (-1)', and its iso is null.\n"
           "Exit status: 0 success, 1 the file cannot be read or has faults (or the entry was not logged), "
           "2 a wrong command line; 255 after a fatal (type 5) entry.\n";
}

// The form of the command line of `subcommand` (the whole command's when null), and where its help is: said after
// every mistake in a command line.
std::string usage_lines(const CLI::App &app, const command *row) {
    const CLI::App *named = row != nullptr ? app.get_subcommand(row->name) : &app;
    const std::string name = row != nullptr ? "zephlog " + std::string(row->name) : "zephlog";
    return CLI::Formatter().make_usage(named, name) + "See '" + name + " --help'.\n";
}

// A mistake in the command line, told as every failure is and followed by the usage; a plugin also says it on
// standard output, where the monitoring system reads.
int usage_failure(const CLI::App &app, const command *row, const std::string &what) {
    std::cerr << "zephlog: " << (row != nullptr ? std::string(row->name) + ": " : "") << what << '\n'
              << usage_lines(app, row);
    if (row == nullptr) return status_usage;
    if (row->plugin) std::cout << check_line(check_state::unknown, what) << std::endl;
    return row->usage_status();
}

// The exit status of the failure being handled, told on standard error as "zephlog: COMMAND: what failed: why".
int exit_status(const CLI::App &app, const command &row) {
    const std::string who = "zephlog: " + std::string(row.name) + ": ";
    try {
        throw;
    } catch (const log_error &e) {
        std::cerr << who << e.what() << '\n';
        const std::string hint = platform::rights_hint(e.path(), platform::access_kind::read);
        if (!hint.empty()) std::cerr << who << hint << '\n';
        return row.failure_status();
    } catch (const usage_error &e) {
        return usage_failure(app, &row, e.what());
    } catch (const boost::io::format_error &e) {
        return usage_failure(app, &row, std::string("the positional message is not valid: ") + e.what());
    } catch (const pattern_error &e) {
        return usage_failure(app, &row, e.what());
    } catch (const std::invalid_argument &e) {
        return usage_failure(app, &row, e.what());
    } catch (const std::exception &e) {
        std::cerr << who << e.what() << '\n';
        return row.failure_status();
    }
}

// A pager the user quit early took part of the output and closed its end: the run ended as the user wanted.
bool pager_quit() { return output_went_to_pager() && (!std::cout || std::ferror(stdout) != 0); }

// Runs the subcommand of `row`, then checks its output once, as git's run_builtin does after every builtin: no
// subcommand has to remember that a full disk or a closed pipe turns its success into a failure.
int run_checked(const CLI::App &app, const command &row) {
    try {
        const int status = row.run(*app.get_subcommand(row.name));
        flush_output();
        return status;
    } catch (...) {
        if (pager_quit()) return status_ok;
        return exit_status(app, row);
    }
}

// The subcommand the command line names, as far as it was read; null when it names none.
const command *named_row(const CLI::App &app) {
    for (const command &row : commands) {
        if (app.get_subcommand(row.name)->parsed()) return &row;
    }
    return nullptr;
}

// "zephlog shwo": names the word and the nearest subcommand, where CLI11 would only say that one is required.
std::optional<std::string> unknown_command(int argc, char **argv) {
    if (argc < 2 || argv[1][0] == '-') return {};
    std::vector<std::string> names;
    for (const command &row : commands) names.emplace_back(row.name);
    if (std::find(names.begin(), names.end(), argv[1]) != names.end()) return {};
    const std::string nearest = nearest_word(argv[1], names);
    return "'" + std::string(argv[1]) + "' is not a command" +
           (nearest.empty() ? "; see 'zephlog --help'" : "; did you mean '" + nearest + "'?");
}

}  // namespace

std::string default_file() { return store::system_log().path; }

output_error::output_error(int code)
    : std::runtime_error(std::string("cannot write to standard output: ") +
                         (code != 0 ? std::strerror(code) : "write error")),
      code_(code) {}

namespace {

// The system's reason for the first write to standard output that failed, taken at that write, before anything
// else can change errno; 0 while none failed.
int output_failure = 0;

// Passes everything to std::cout's own buffer and keeps the reason of the first failure: a subcommand that
// flushes (std::endl) meets the failure itself, and the reason would be gone by the time it is checked.
class failure_keeping_buffer : public std::streambuf {
public:
    explicit failure_keeping_buffer(std::streambuf *inner) : inner_(inner) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        errno = 0;
        const int_type put = inner_->sputc(traits_type::to_char_type(c));
        if (traits_type::eq_int_type(put, traits_type::eof())) keep();
        return put;
    }
    std::streamsize xsputn(const char *text, std::streamsize count) override {
        errno = 0;
        const std::streamsize put = inner_->sputn(text, count);
        if (put < count) keep();
        return put;
    }
    int sync() override {
        errno = 0;
        const int synced = inner_->pubsync();
        if (synced != 0) keep();
        return synced;
    }

private:
    static void keep() {
        if (output_failure == 0) output_failure = errno != 0 ? errno : EIO;
    }
    std::streambuf *inner_;
};

}  // namespace

void flush_output() {
    std::cout.flush();
    errno = 0;
    if (std::fflush(stdout) != 0 && output_failure == 0) output_failure = errno != 0 ? errno : EIO;
    if (output_failure != 0 || !std::cout || std::ferror(stdout) != 0) throw output_error(output_failure);
}

int run_command_line(int argc, char **argv) {
    // Never destroyed: the runtime flushes std::cout at exit, after every static object of ours is gone.
    static failure_keeping_buffer *const output = new failure_keeping_buffer(std::cout.rdbuf());
    std::cout.rdbuf(output);
    CLI::App app{"zephlog: read, follow, check and write the shared error log."};
    app.require_subcommand(1);
    // The same options on every system: on Windows CLI11 would also take "/name" for an option, and so a path.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "zephlog " ZEPHLOG_VERSION_STRING);
    app.footer(footer());
    for (const command &row : commands) {
        CLI::App *subcommand = app.add_subcommand(row.name, row.about);
        row.add_options(*subcommand);
    }
    if (const std::optional<std::string> unknown = unknown_command(argc, argv)) {
        std::cerr << "zephlog: " << *unknown << '\n';
        return status_usage;
    }
    try {
        app.parse(split_exec_command(argc, argv, exec_command()), argv);
    } catch (const CLI::ParseError &e) {
        const command *row = named_row(app);
        if (e.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) return usage_failure(app, row, e.what());
        app.exit(e);  // the help or the version, on standard output
        return row != nullptr ? row->help_status() : status_ok;
    } catch (const std::invalid_argument &e) {  // --exec without a program
        return usage_failure(app, named_row(app), e.what());
    }
    if (const command *row = named_row(app)) return run_checked(app, *row);
    return status_usage;  // require_subcommand(1) leaves no other case
}

}  // namespace zephlog::tools
