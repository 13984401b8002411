// zephlog: reads, follows, checks and writes the shared error log from the command line.
#include "access.h"
#include "arguments.h"
#include "feed.h"
#include "filter.h"
#include "forward.h"
#include "log_image.h"
#include "output.h"
#include "paging.h"
#include "shell_log.h"
#include "stats.h"
#include "syslog_format.h"
#include "watch.h"

#include "compose/prefix.h"
#include "store/writer.h"
#include "zephlog.h"
#include "zephlog_strings.h"

#include <CLI/CLI.hpp>
#include <boost/format/exceptions.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <iostream>
#include <set>

// The prefix strings of entries logged with `zephlog log` (the prefix shows only in the fatal box), with the same
// type names the reader shows by default.
ZEPHLOG_STRING_TABLE(
    {ZEPHLOG_ID_PREFIX_TEMPLATE, "%1/%2/%3 %4:%5:%6%7 %8 %9: "},
    {ZEPHLOG_ID_AM_MARKER, "A"}, {ZEPHLOG_ID_PM_MARKER, "P"},
    {ZEPHLOG_ID_TYPE_LABEL_0, zephlog::tools::default_type_names[0]},
    {ZEPHLOG_ID_TYPE_LABEL_1, zephlog::tools::default_type_names[1]},
    {ZEPHLOG_ID_TYPE_LABEL_2, zephlog::tools::default_type_names[2]},
    {ZEPHLOG_ID_TYPE_LABEL_3, zephlog::tools::default_type_names[3]},
    {ZEPHLOG_ID_TYPE_LABEL_4, zephlog::tools::default_type_names[4]},
    {ZEPHLOG_ID_TYPE_LABEL_5, zephlog::tools::default_type_names[5]})

namespace {

using namespace zephlog::tools;

constexpr int status_ok = 0;
constexpr int status_failed = 1;  // the file cannot be read, has faults, or the entry cannot be logged
constexpr int status_usage = 2;

constexpr std::size_t default_follow_lines = 10;

// The file the library stores its entries in.
std::string default_file() { return zephlog::store::system_log().path; }

// A mistake in the command line found after parsing.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct reading_options {
    std::string file = default_file();
    bool reverse = false;
    bool follow = false;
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
    std::shared_ptr<const zephlog::platform::text_decoder> decoder = zephlog::platform::default_decoder();
    std::string cursor_file;
    std::string facility;
    syslog_settings syslog;
    bool quiet = false;
    bool no_pager = false;
    std::string by;  // stats: the chart's unit

    // The last N records to show: -n, or `otherwise` when not given; nothing for all.
    std::optional<std::size_t> last(std::optional<std::size_t> otherwise = {}) const {
        return lines.empty() ? otherwise : parse_line_count(lines);
    }
    output_format format() const {
        if (output == "json") return output_format::json;
        if (output == "short-iso") return output_format::short_iso;
        return output == "cat" ? output_format::cat : output_format::text;
    }
    // Colour only for people: on a terminal, unless NO_COLOR is set (https://no-color.org) or asked otherwise.
    output_style style() const {
        const char *no_colour = std::getenv("NO_COLOR");
        const bool terminal =
            zephlog::platform::output_is_terminal() && (no_colour == nullptr || *no_colour == '\0');
        const bool colour_wanted = colour == "always" || (colour == "auto" && terminal);
        return {format(), utc, colour_wanted && format() != output_format::json, decoder};
    }
};

// `served`: which output the options serve, said in their help where the command has others.
void add_syslog_options(CLI::App &command, std::string &facility, syslog_settings &settings,
                        const std::string &served = "") {
    command.add_option("--facility", facility,
                       "Syslog facility" + served + ": a name (user, daemon, local0..local7, ...) or 0..23")
        ->default_str("user");
    command.add_option("--hostname", settings.hostname,
                       "HOSTNAME of the syslog messages" + served + " (default: this machine's)");
}

// Reads --facility into `settings`.
void read_facility(const std::string &facility, syslog_settings &settings) {
    if (facility.empty()) return;
    settings.facility = syslog_facility(facility);
    if (settings.facility < 0) throw usage_error("--facility: '" + facility + "' is no syslog facility");
}

void add_file_argument(CLI::App &command, std::string &file) {
    command.add_option("FILE", file, "Log file to read")->capture_default_str();
}

void add_reading_options(CLI::App &command, reading_options &options) {
    add_file_argument(command, options.file);
    command.add_option("-n,--lines", options.lines,
                       "Show only the last N records, or 'all' (follow: 10 by default); the last -n counts")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    command.add_option("-o,--output", options.output,
                       "text; short-iso (ISO 8601 times with their offset); cat (the lines only); json (one object "
                       "per line); syslog (one RFC 5424 message per line)")
        ->check(CLI::IsMember({"text", "short-iso", "cat", "json", "syslog"}))
        ->capture_default_str();
    command.add_flag("--utc", options.utc, "Times in UTC instead of local time");
    command.add_option("--color", options.colour, "Colour by type: auto (on a terminal, unless NO_COLOR is set), "
                                                  "always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    // Repeatable filters take one value per use, so that they never take FILE as a second one.
    command.add_option("-t,--type", options.types, "Only these types: numbers 0..5 or names, comma-separated")
        ->delimiter(',')
        ->allow_extra_args(false);
    command.add_option("-p,--priority", options.priority,
                       "A threshold: this type and worse ('error', '3', 'crit' means SEVERE and FATAL), or a range "
                       "('notice..error', '1..3'); type names in any case (a unique prefix is enough) or syslog "
                       "severities (emerg, alert, crit, err, warning, notice, info, debug)");
    command.add_option("-g,--grep", options.grep,
                       "Only records whose lines match this regular expression (PCRE2); case is ignored when it "
                       "has no capital letter");
    command.add_option("-e,--number", options.numbers, "Only these error numbers 0..65535, comma-separated")
        ->delimiter(',')
        ->allow_extra_args(false);
    command.add_option("-S,--since", options.since, "Only records at or after this time (see below)");
    command.add_option("-U,--until", options.until, "Only records at or before this time");
    std::string defaults;
    for (const char *name : default_type_names) defaults += (defaults.empty() ? "" : ",") + std::string(name);
    command.add_option("--labels", options.labels,
                       "Names of types 0..5, comma-separated (default " + defaults + "; empty for none)")
        ->envname("ZEPHLOG_LABELS");
    command.add_option("--encoding", options.encoding,
                       "Code page of the lines for text and JSON: cp1252, latin1, utf-8, ... (default: " +
                           std::string(zephlog::platform::default_decoder() ? "the system's ANSI code page"
                                                                            : "UTF-8, other bytes shown as such") +
                           ")");
    command.add_flag("-q,--quiet", options.quiet, "No notices such as '-- no entries --'");
    add_syslog_options(command, options.facility, options.syslog, " (only -o syslog)");
}

type_labels labels_from(const reading_options &options, const CLI::App &command) {
    type_labels labels;
    if (command.count("--labels") == 0 && std::getenv("ZEPHLOG_LABELS") == nullptr) return labels;
    labels.names = {};
    std::size_t index = 0;
    for (const std::string &name : CLI::detail::split(options.labels, ',')) {
        if (index == labels.names.size()) throw usage_error("--labels: at most six names, for types 0 to 5");
        labels.names[index++] = name;
    }
    return labels;
}

record_filter filter_from(const reading_options &options, const type_labels &labels) {
    record_filter filter;
    for (const std::string &text : options.types) {
        const int type = labels.type_of(text);
        if (type < 0) throw usage_error("--type: '" + text + "' is not a type " + labels.accepted());
        filter.types.push_back(type);
    }
    if (!options.priority.empty()) filter.priority = parse_priority(options.priority, labels);
    if (!options.grep.empty()) {
        filter.grep = std::make_shared<const line_pattern>(zephlog::platform::argument_in_utf8(options.grep));
    }
    for (const std::string &number : options.numbers) filter.numbers.push_back(parse_error_number(number, "--number"));
    const std::time_t now = std::time(nullptr);
    auto time_of = [&](const std::string &text, const char *option) -> std::optional<std::int64_t> {
        if (text.empty()) return {};
        if (auto time = parse_time(text, now, options.utc)) return time;
        throw usage_error(std::string(option) + ": cannot read '" + text + "' as a time; the forms are " +
                          time_forms);
    };
    filter.decoder = options.decoder;
    filter.since = time_of(options.since, "--since");
    filter.until = time_of(options.until, "--until");
    return filter;
}

// Reads --encoding into `options`.
void read_encoding(reading_options &options) {
    if (options.encoding.empty()) return;
    auto decoder = zephlog::platform::find_decoder(options.encoding);
    if (!decoder) throw usage_error("--encoding: '" + options.encoding + "' is no code page this system knows");
    options.decoder = *decoder;
}

void print(const std::vector<kept_record> &records, const type_labels &labels, const reading_options &options) {
    const output_style style = options.style();
    for (const kept_record &entry : records) {
        std::cout << (options.output == "syslog" ? format_syslog(entry, options.syslog)
                                                 : format_record(entry, labels, style))
                  << '\n';
    }
    std::cout.flush();
}

// Tells on standard error, each once, which kept records could not be shown (a file cut short, a hole of zero
// bytes, a slot without a record); they make the status 1.
class unreadable_report {
public:
    void tell(const std::string &path, const std::vector<fault> &faults) {
        for (const fault &f : faults) {
            if (told_.insert(describe(f)).second) std::cerr << path << ": " << describe(f) << " (not shown)\n";
        }
    }
    int status() const { return told_.empty() ? status_ok : status_failed; }

private:
    std::set<std::string> told_;
};

int show(const reading_options &options, const type_labels &labels, const record_filter &filter) {
    const log_image image = log_image::read(options.file);
    std::vector<kept_record> records = select(kept_records(image), filter, options.last());
    if (options.reverse) std::reverse(records.begin(), records.end());
    // A notice, not a record: on standard error, so that standard output holds records only, in every format.
    if (records.empty() && !options.quiet) std::cerr << "-- no entries --" << std::endl;
    {
        const paged_output pager(!options.no_pager && !records.empty());  // nothing to page through
        print(records, labels, options);
    }
    unreadable_report unreadable;
    unreadable.tell(image.path(), zephlog::store::unreadable_records(image));
    return unreadable.status();
}

// Refuses what stats cannot show: its text has no colours and no per-record formats.
void check_stats_options(const reading_options &options, const CLI::App &command) {
    if (options.output != "text" && options.output != "json") {
        throw usage_error("stats: -o " + options.output + " is not a form of the figures: text or json");
    }
    for (const char *option : {"--color", "--facility", "--hostname"}) {
        if (command.count(option) > 0) throw usage_error(std::string("stats: ") + option + " has no use here");
    }
}

int stats(const reading_options &options, const type_labels &labels, const record_filter &filter) {
    std::vector<kept_record> records = select(kept_records(log_image::read(options.file)), filter, options.last());
    chart_layout layout;
    if (!options.by.empty()) layout.unit = options.by;
    if (const int rows = zephlog::platform::terminal_rows(); rows > 0) layout.rows = static_cast<std::size_t>(rows);
    const paged_output pager(!options.no_pager);
    std::cout << format_stats(records, labels, options.style(), layout) << std::endl;
    return status_ok;
}

// On standard error, so that standard output holds only records, whatever the format.
void report_loss(const loss &lost, const std::string &path) {
    std::cerr << "-- " << describe(lost, path) << " --" << std::endl;
}

// Prints what arrives, look after look. The first look at a file that was there shows its last N records; with
// a cursor file, the records after the cursor's instead. Each record counts as handed on once printed.
int follow(const reading_options &options, const type_labels &labels, const record_filter &filter) {
    catch_stop_signals();
    record_feed feed(options.file, options.cursor_file);
    change_watch watch(options.file);
    const std::optional<std::size_t> last = options.last(default_follow_lines);
    unreadable_report unreadable;
    do {
        const record_feed::batch batch = feed.next();
        unreadable.tell(feed.path(), batch.unreadable);
        if (batch.lost) report_loss(*batch.lost, options.file);
        if (batch.first_look) {
            print(select(batch.records, filter, last), labels, options);
            if (!batch.records.empty()) feed.handed_on(batch.records.back());
            continue;
        }
        for (const kept_record &entry : batch.records) {
            if (filter.keeps(entry)) print({entry}, labels, options);
            feed.handed_on(entry);
        }
    } while (watch.wait());
    return unreadable.status();
}

int verify_file(const std::string &file) {
    const log_image image = log_image::read(file);
    const std::vector<fault> faults = verify(image);
    for (const fault &f : faults) std::cout << file << ": " << describe(f) << '\n';
    if (!faults.empty()) {
        std::cout << file << ": " << faults.size() << (faults.size() == 1 ? " fault\n" : " faults\n");
        return status_failed;
    }
    const zephlog::store::log_header header = image.header();
    std::cout << file << ": ok, " << zephlog::store::kept_count(header) << " records kept (first_slot "
              << header.first_slot << ", mark_slot " << header.mark_slot << ", next_slot " << header.next_slot
              << ")\n";
    return status_ok;
}

struct log_options {
    std::string type;
    std::string number;
    std::optional<std::string> message;
    std::vector<std::string> args;
    bool literal = false;
};

// Logs what `zephlog log` was given. A file the library could not open would end the process as a fatal entry
// does; the command checks it first and fails with its reason. Type 5 is fatal whatever the file.
int log_entries(const log_options &options) {
    const int type = type_labels{}.type_of(options.type);
    if (type < 0) throw usage_error("log: TYPE '" + options.type + "' is neither a type 0..5 nor one of its names");
    const shell_entry entry{type, parse_error_number(options.number, "NUMBER"), options.message, options.args,
                            options.literal};
    check_shell_entry(entry);  // a wrong message is a usage error, whatever the file
    const std::string file = default_file();
    if (const std::optional<std::string> why = cannot_log_to(file); why && type != zephlog::fatal_type) {
        std::cerr << "zephlog log: cannot log to " << file << ": " << *why << '\n';
        const std::string hint = rights_hint(file, access_kind::write);
        if (!hint.empty()) std::cerr << "zephlog log: " << hint << '\n';
        return status_failed;
    }
    log_shell_entry(entry, std::cin, std::cerr, dll_zeph_log_error);
    return status_ok;
}

// Writes the copy of the log file a reader makes, consistent between two stores, to `out`: by way of a temporary
// file renamed into place, so that `out` is never half written.
int snapshot(const std::string &out, const std::string &file) {
    std::error_code error;
    if (std::filesystem::equivalent(out, file, error)) {
        throw usage_error("snapshot: " + out + " is the log file itself; name another file");
    }
    const log_image image = log_image::read(file);
    const std::string temporary = out + ".tmp";
    {
        std::ofstream copy(temporary, std::ios::binary | std::ios::trunc);
        copy.write(reinterpret_cast<const char *>(image.bytes().data()), static_cast<std::streamsize>(image.size()));
        copy.close();
        if (!copy) throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, out, error);
    if (error) throw std::runtime_error("cannot rename " + temporary + " to " + out + ": " + error.message());
    return status_ok;
}

std::string file_footer(bool piped) {
    return "FILE defaults to " + default_file() + (piped ? "; '-' reads a copy of it from standard input.\n" : ".\n");
}

// What every command shares, said once: in `zephlog --help` (and the manual page).
std::string footer() {
    return "Times (--since, --until) are local, or UTC with --utc: " + std::string(time_forms) +
           ".\n\nFILE defaults to " + default_file() + ", the path compiled into the library; '-' reads a copy of "
           "the file from standard input.\n"
           "JSON lines hold time (seconds since 1970), iso, slot, type, type_name, number and lines. Lines are "
           "UTF-8; a line with other bytes has them replaced by U+FFFD, and the record then also has lines_hex "
           "with every line's exact bytes. A time of -1 (what a 32-bit clock gives past 2038) is shown as "
           "'unknown time (-1)', and its iso is null.\n"
           "Exit status: 0 success, 1 the file cannot be read or has faults (or the entry was not logged), "
           "2 a wrong command line; 255 after a fatal (type 5) entry.\n";
}

// What a command that reads needs beyond its options: the forms of a time, and the file it reads (`piped`: a
// copy on standard input will do).
std::string reading_footer(bool piped) {
    return "Times (--since, --until) are local, or UTC with --utc: " + std::string(time_forms) + ".\n" +
           file_footer(piped);
}

// "zephlog shwo": names the word and the nearest command, where CLI11 would only say that one is required.
std::optional<std::string> unknown_command(int argc, char **argv, CLI::App &app) {
    if (argc < 2 || argv[1][0] == '-') return {};
    std::vector<std::string> names;
    for (const CLI::App *command : app.get_subcommands([](CLI::App *) { return true; })) {
        names.push_back(command->get_name());
    }
    if (std::find(names.begin(), names.end(), argv[1]) != names.end()) return {};
    const std::string nearest = nearest_word(argv[1], names);
    return "'" + std::string(argv[1]) + "' is not a command" +
           (nearest.empty() ? "; see 'zephlog --help'" : "; did you mean '" + nearest + "'?");
}

}  // namespace

int main(int argc, char **argv) {
    zephlog::platform::prepare_standard_output();
    CLI::App app{"zephlog: read, follow, check and write the shared error log."};
    app.require_subcommand(1);
    // The same options on every system: on Windows CLI11 would also take "/name" for an option, and so a path.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "zephlog " ZEPHLOG_VERSION_STRING);

    reading_options reading;
    CLI::App *show_command = app.add_subcommand("show", "Print the kept records, oldest first");
    add_reading_options(*show_command, reading);
    show_command->add_flag("-r,--reverse", reading.reverse, "Newest first");
    show_command->add_flag("-f,--follow", reading.follow, "Keep printing new records as they are stored");
    show_command->add_flag("--no-pager", reading.no_pager, "Do not page the output on a terminal");

    reading_options following;
    CLI::App *follow_command =
        app.add_subcommand("follow", "Print the last records, then new ones as they are stored (Ctrl-C stops)");
    add_reading_options(*follow_command, following);
    follow_command->add_option("--cursor-file", following.cursor_file,
                               "Cursor file: start after the record it names; saved after each record printed");

    forward_options forwarding;
    forwarding.file = default_file();
    std::string forward_facility;
    CLI::App *forward_command = add_forward_command(app, forwarding);
    add_syslog_options(*forward_command, forward_facility, forwarding.syslog);
    forward_command->footer(file_footer(false));

    reading_options counting;
    CLI::App *stats_command = app.add_subcommand(
        "stats", "Count the kept records by type and number, their time span and rate, and chart them over time");
    add_reading_options(*stats_command, counting);
    stats_command->add_option("--by", counting.by, "The chart's unit (default: the finest that fits the terminal)")
        ->check(CLI::IsMember({"minute", "hour", "day", "week"}));
    stats_command->add_flag("--no-pager", counting.no_pager, "Do not page the output on a terminal");

    log_options entry;
    CLI::App *log_command = app.add_subcommand(
        "log", "Store an entry through the library, like logger(1); type 5 is fatal: its box text goes to "
               "standard error and the status is 255");
    log_command->add_option("TYPE", entry.type, "Entry type: 0..5 or a name (INFO ... FATAL, a unique prefix)")
        ->required();
    log_command->add_option("NUMBER", entry.number, "Error number 0..65535, in decimal")->required();
    log_command->add_option("MESSAGE", entry.message,
                            "Message, stored as written; with ARGs composed as the library does (%1% %2% ... "
                            "positional, %s printf); without it, each line of standard input that is not blank is "
                            "one entry, stored as written. A record keeps 3 lines of 78 characters: a warning says "
                            "what was cut");
    log_command->add_option("ARG", entry.args, "The message's arguments, strings (at most 20)");
    log_command->add_flag("-m,--text", entry.literal, "Store MESSAGE exactly as written, % signs included, and "
                                                      "refuse ARGs");
    log_command->positionals_at_end();
    log_command->footer("Entries go to " + default_file() + ", the path compiled into the library.\n");

    std::string verify_path = default_file();
    CLI::App *verify_command = app.add_subcommand("verify", "Check the file and report every fault with its slot");
    add_file_argument(*verify_command, verify_path);
    verify_command->footer(file_footer(true));

    std::string snapshot_path, snapshot_file = default_file();
    CLI::App *snapshot_command = app.add_subcommand(
        "snapshot", "Write the copy of the log file a reader makes, consistent between two stores, to OUT (for a "
                    "ticket); 'zephlog show OUT' reads it");
    snapshot_command->add_option("OUT", snapshot_path, "The copy to write (not the log file itself)")->required();
    add_file_argument(*snapshot_command, snapshot_file);
    snapshot_command->footer(file_footer(true));

    app.footer(footer());
    for (CLI::App *command : {show_command, stats_command}) command->footer(reading_footer(true));
    follow_command->footer(reading_footer(false));
    if (const std::optional<std::string> unknown = unknown_command(argc, argv, app)) {
        std::cerr << "zephlog: " << *unknown << '\n';
        return status_usage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? status_ok : status_usage;
    }

    std::string read_path;
    try {
        if (*log_command) return log_entries(entry);
        if (*verify_command) {
            read_path = verify_path;
            return verify_file(verify_path);
        }
        if (*snapshot_command) {
            read_path = snapshot_file;
            return snapshot(snapshot_path, snapshot_file);
        }
        if (*forward_command) {
            read_facility(forward_facility, forwarding.syslog);
            return forward(forwarding);
        }
        const bool is_show = show_command->parsed();
        const bool is_stats = stats_command->parsed();
        reading_options &options = is_show ? reading : is_stats ? counting : following;
        read_facility(options.facility, options.syslog);
        read_encoding(options);
        const CLI::App &command = is_show ? *show_command : is_stats ? *stats_command : *follow_command;
        read_path = options.file;
        if (options.follow && options.reverse) throw usage_error("--reverse cannot be used with --follow");
        if ((options.follow || !(is_show || is_stats)) && options.file == "-") {
            throw usage_error("follow needs the log file itself: standard input holds only a copy");
        }
        const type_labels labels = labels_from(options, command);
        const record_filter filter = filter_from(options, labels);
        if (is_stats) {
            check_stats_options(options, command);
            return stats(options, labels, filter);
        }
        return is_show && !options.follow ? show(options, labels, filter) : follow(options, labels, filter);
    } catch (const log_error &e) {
        std::cerr << "zephlog: " << e.what() << '\n';
        const std::string hint = rights_hint(read_path, access_kind::read);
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
        std::cerr << (*log_command ? "zephlog log: " : "zephlog: ") << e.what() << '\n';
        return status_usage;
    } catch (const std::exception &e) {
        std::cerr << "zephlog: " << e.what() << '\n';
        return status_failed;
    }
}
