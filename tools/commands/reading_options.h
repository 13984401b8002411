// The options of the reading subcommands (show, follow, stats): parsed once as written, then derived once, before
// the first record is read, into what reading needs: the labels, the filter and the output style.
#pragma once

#include "output/output.h"
#include "model/filter.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zephlog::tools {

// The options as the command line gave them.
struct reading_args {
    std::string file;
    std::string lines;  // -n: a count or "all"; empty when not given
    std::string output = "text";
    bool utc = false;
    std::string colour = "auto";
    std::vector<std::string> types;
    std::string priority;
    std::string grep;
    std::vector<std::string> numbers;
    std::string since, until;
    std::string labels;
    std::string encoding;
    std::string catalog;  // --catalog or ZEPHLOG_CATALOG; empty: the default file, when it exists
    std::vector<std::string> apps;
    bool explain = false;
    std::string facility;
    syslog_settings syslog;
    bool quiet = false;
};

// What the records are read, chosen and shown with.
struct reading_plan {
    std::string file;
    std::optional<std::size_t> last;  // only the last N records
    bool quiet = false;               // no notices
    type_labels labels;
    record_filter filter;
    output_style style;
};

// Adds the options of every reading subcommand to `subcommand`, into `args`: those that choose the records
// (add_filter_options) and those that show them, and the help's note on times and FILE (`piped`: '-' reads a copy
// of the file from standard input).
void add_reading_options(CLI::App &subcommand, reading_args &args, bool piped = true);

// --labels (or ZEPHLOG_LABELS): the names of types 0..5, which the reading subcommands show and log takes for
// TYPE; labels_from() reads them once the line is parsed (the default names when neither is given).
void add_labels_option(CLI::App &subcommand, std::string &labels);
type_labels labels_from(const std::string &text, const CLI::App &subcommand);

// An option whose value must be above zero, its default shown in the help.
void add_positive_option(CLI::App &subcommand, const std::string &name, double &value, const std::string &help);
void add_positive_option(CLI::App &subcommand, const std::string &name, std::size_t &value, const std::string &help);

// --facility and --hostname, which forward takes too; `served` says in their help which output they serve, where
// the subcommand has others.
void add_syslog_options(CLI::App &subcommand, std::string &facility, syslog_settings &settings,
                        const std::string &served = "");

// FILE and the options that choose the records: types, numbers, times, --grep, --app, and what they need (--labels,
// --encoding, --catalog).
void add_filter_options(CLI::App &subcommand, reading_args &args);

// --catalog FILE (also ZEPHLOG_CATALOG), which forward takes too.
void add_catalog_option(CLI::App &subcommand, std::string &path);

// The catalog `path` names, or the default one when it exists; nothing without either. Throws catalog_error.
std::shared_ptr<const number_catalog> load_catalog(const std::string &path);

// Reads --facility into `settings`. Throws usage_error for a name that is no facility.
void read_facility(const std::string &facility, syslog_settings &settings);

// The plan for `args`, as parsed for `subcommand`. Throws usage_error (or std::invalid_argument, pattern_error)
// for options that do not make sense.
reading_plan derive_plan(const reading_args &args, const CLI::App &subcommand);

// FILE, the log file to read.
void add_file_argument(CLI::App &subcommand, std::string &file);

// The help's note on FILE: its default, and with `piped` that '-' reads a copy from standard input.
std::string file_footer(bool piped);

}  // namespace zephlog::tools
