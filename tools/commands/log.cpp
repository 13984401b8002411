// `zephlog log`: stores an entry through the library, as an application does, like logger(1) for syslog.
#include "model/arguments.h"
#include "commands/command.h"
#include "model/types.h"
#include "platform/tool_services.h"
#include "commands/reading_options.h"
#include "commands/shell_log.h"

#include "entry_type.h"
#include "zephlog.h"
#include "zephlog_strings.h"

#include <CLI/CLI.hpp>

#include <iostream>

// The prefix strings of entries logged with `zephlog log` (the prefix shows only in the fatal box), with the same
// type names the reader shows by default.
ZEPHLOG_STRING_TABLE(
    {ZEPHLOG_ID_PREFIX_TEMPLATE, "%1/%2/%3 %4:%5:%6%7 %8 %9: "},
    {ZEPHLOG_ID_AM_MARKER, "A"}, {ZEPHLOG_ID_PM_MARKER, "P"},
    {ZEPHLOG_ID_TYPE_LABEL_0, zephlog::tools::type_looks[0].name},
    {ZEPHLOG_ID_TYPE_LABEL_1, zephlog::tools::type_looks[1].name},
    {ZEPHLOG_ID_TYPE_LABEL_2, zephlog::tools::type_looks[2].name},
    {ZEPHLOG_ID_TYPE_LABEL_3, zephlog::tools::type_looks[3].name},
    {ZEPHLOG_ID_TYPE_LABEL_4, zephlog::tools::type_looks[4].name},
    {ZEPHLOG_ID_TYPE_LABEL_5, zephlog::tools::type_looks[zephlog::fatal_type].name})

namespace zephlog::tools {
namespace {

std::string type_text;
std::string number_text;
std::string labels_text;
shell_entry entry;

}  // namespace

void add_log_options(CLI::App &subcommand) {
    subcommand.add_option("TYPE", type_text, "Entry type: 0..5 or a name (INFO ... FATAL, a unique prefix)")
        ->required();
    subcommand.add_option("NUMBER", number_text, "Error number 0..65535, in decimal")->required();
    subcommand.add_option("MESSAGE", entry.message,
                          "Message, stored as written; with ARGs composed as the library does (%1% %2% ... "
                          "positional, %s printf); without it, each line of standard input that is not blank is "
                          "one entry, stored as written. A record keeps 3 lines of 78 characters: a warning says "
                          "what was cut");
    subcommand.add_option("ARG", entry.args, "The message's arguments, strings (at most 20)");
    subcommand.add_flag("-m,--text", entry.literal,
                        "Store MESSAGE exactly as written, % signs included, and refuse ARGs");
    add_labels_option(subcommand, labels_text);
    subcommand.positionals_at_end();
    subcommand.footer("Entries go to " + default_file() +
                      " (ZEPHLOG_LOG_FILE, or else the path compiled into the library).\n");
}

// Logs what `zephlog log` was given. A file the library could not open would end the process as a fatal entry
// does; the command checks it first and fails with its reason. A fatal entry is fatal whatever the file.
int run_log(const CLI::App &subcommand) {
    // The "--" before a message that starts with '-' (log 2 5 -- -x) ends the options; the parser of this command
    // line keeps it as the first word after it, which is no part of the message.
    if (entry.message == "--") {
        entry.message.reset();
        if (!entry.args.empty()) {
            entry.message = entry.args.front();
            entry.args.erase(entry.args.begin());
        }
    }
    entry.type = labels_from(labels_text, subcommand).type_of(type_text);
    if (entry.type < 0) throw usage_error("TYPE '" + type_text + "' is neither a type 0..5 nor one of its names");
    entry.number = parse_error_number(number_text, "NUMBER");
    check_shell_entry(entry);  // a wrong message is a usage error, whatever the file
    const std::string file = default_file();
    if (const std::optional<std::string> why = platform::cannot_log_to(file); why && entry.type != fatal_type) {
        std::cerr << "zephlog: log: cannot log to " << file << ": " << *why << '\n';
        const std::string hint = platform::rights_hint(file, platform::access_kind::write);
        if (!hint.empty()) std::cerr << "zephlog: log: " << hint << '\n';
        return status_failed;
    }
    log_shell_entry(entry, std::cin, std::cerr, dll_zeph_log_error);
    return status_ok;
}

}  // namespace zephlog::tools
