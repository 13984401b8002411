// The command table, the parsing of the command line, and the one mapping of failures to exit statuses.
#include "commands/command.h"

#include "model/arguments.h"
#include "commands/exec_queue.h"
#include "model/filter.h"
#include "model/log_image.h"
#include "platform/tool_services.h"

#include "store/writer.h"
#include "zephlog_version.h"

#include <CLI/CLI.hpp>
#include <boost/format/exceptions.hpp>

#include <algorithm>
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
     add_check_options, run_check, 3},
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

// The exit status of the failure being handled, told on standard error; `name` is the subcommand's.
int exit_status(const std::string &name) {
    const std::string who = name == "log" ? "zephlog log: " : "zephlog: ";
    try {
        throw;
    } catch (const log_error &e) {
        std::cerr << "zephlog: " << e.what() << '\n';
        const std::string hint = platform::rights_hint(e.path(), platform::access_kind::read);
        if (!hint.empty()) std::cerr << "zephlog: " << hint << '\n';
        return status_failed;
    } catch (const usage_error &e) {
        std::cerr << "zephlog: " << e.what() << '\n';
        return status_usage;
    } catch (const boost::io::format_error &e) {
        std::cerr << "zephlog log: the positional message is not valid: " << e.what() << '\n';
        return status_usage;
    } catch (const pattern_error &e) {
        std::cerr << "zephlog: " << e.what() << '\n';
        return status_usage;
    } catch (const std::invalid_argument &e) {
        std::cerr << who << e.what() << '\n';
        return status_usage;
    } catch (const std::exception &e) {
        std::cerr << "zephlog: " << e.what() << '\n';
        return status_failed;
    }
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

int run_command_line(int argc, char **argv) {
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
        if (app.exit(e) == 0) return status_ok;
        for (const command &row : commands) {
            if (app.get_subcommand(row.name)->parsed()) return row.usage_status;
        }
        return status_usage;
    } catch (const std::invalid_argument &e) {  // --exec without a program
        std::cerr << "zephlog: " << e.what() << '\n';
        return status_usage;
    }
    for (const command &row : commands) {
        const CLI::App &subcommand = *app.get_subcommand(row.name);
        if (!subcommand.parsed()) continue;
        try {
            return row.run(subcommand);
        } catch (...) {
            return exit_status(row.name);
        }
    }
    return status_usage;  // require_subcommand(1) leaves no other case
}

}  // namespace zephlog::tools
