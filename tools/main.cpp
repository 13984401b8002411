// zephlog: reads, follows, checks and writes the shared error log from the command line.
#include "access.h"
#include "feed.h"
#include "filter.h"
#include "forward.h"
#include "log_image.h"
#include "output.h"
#include "shell_log.h"
#ifdef _WIN32
#include "service.h"
#endif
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
    int last = -1;
    std::string output = "text";
    bool utc = false;
    std::string colour = "auto";
    std::vector<std::string> types;
    std::string priority;
    std::string grep;
    std::vector<int> numbers;
    std::string since, until;
    std::string labels;
    std::string encoding;
    std::shared_ptr<const zephlog::platform::text_decoder> decoder = zephlog::platform::default_decoder();
    std::string cursor_file;
    std::string facility;
    syslog_settings syslog;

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

void add_syslog_options(CLI::App &command, std::string &facility, syslog_settings &settings) {
    command.add_option("--facility", facility, "Syslog facility: a name (user, daemon, local0..local7, ...) or 0..23")
        ->default_str("user");
    command.add_option("--hostname", settings.hostname, "HOSTNAME of the syslog messages (default: this machine's)");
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
    command.add_option("-n,--lines", options.last, "Show only the last N records (follow: 10 by default)")
        ->check(CLI::NonNegativeNumber);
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
    command.add_option("-t,--type", options.types, "Only these types: numbers 0..5 or names, comma-separated")
        ->delimiter(',');
    command.add_option("-p,--priority", options.priority,
                       "Only this type and worse ('error', '3'), or a range ('notice..error', '1..3'); names in any "
                       "case, a unique prefix is enough");
    command.add_option("-g,--grep", options.grep,
                       "Only records whose lines match this regular expression (PCRE2); case is ignored when it "
                       "has no capital letter");
    command.add_option("-e,--number", options.numbers, "Only these error numbers, comma-separated")
        ->delimiter(',')
        ->check(CLI::Range(0, 65535));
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
    add_syslog_options(command, options.facility, options.syslog);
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
        if (type < 0) throw usage_error("--type: '" + text + "' is neither a type 0..5 nor one of its names");
        filter.types.push_back(type);
    }
    if (!options.priority.empty()) filter.priority = parse_priority(options.priority, labels);
    if (!options.grep.empty()) {
        filter.grep = std::make_shared<const line_pattern>(zephlog::platform::argument_in_utf8(options.grep));
    }
    for (int number : options.numbers) filter.numbers.push_back(static_cast<std::uint16_t>(number));
    const std::time_t now = std::time(nullptr);
    auto time_of = [now](const std::string &text, const char *option) -> std::optional<std::int64_t> {
        if (text.empty()) return {};
        if (auto time = parse_time(text, now)) return time;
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
    std::vector<kept_record> records = kept_records(image);
    std::optional<std::size_t> last;
    if (options.last >= 0) last = static_cast<std::size_t>(options.last);
    records = select(std::move(records), filter, last);
    if (options.reverse) std::reverse(records.begin(), records.end());
    const bool records_only = options.format() == output_format::json || options.output == "syslog";
    if (records.empty() && !records_only) std::cout << "-- no entries --\n";
    print(records, labels, options);
    unreadable_report unreadable;
    unreadable.tell(image.path(), zephlog::store::unreadable_records(image));
    return unreadable.status();
}

int stats(const reading_options &options, const type_labels &labels, const record_filter &filter) {
    std::vector<kept_record> records = kept_records(log_image::read(options.file));
    std::optional<std::size_t> last;
    if (options.last >= 0) last = static_cast<std::size_t>(options.last);
    std::cout << format_stats(select(std::move(records), filter, last), labels, options.style()) << std::endl;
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
    const std::size_t last = options.last >= 0 ? static_cast<std::size_t>(options.last) : default_follow_lines;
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
            if (filter.matches(entry.record)) print({entry}, labels, options);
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
    int number = 0;
    std::optional<std::string> message;
    std::vector<std::string> args;
    bool literal = false;
};

// Logs what `zephlog log` was given. A file the library could not open would end the process as a fatal entry
// does; the command checks it first and fails with its reason. Type 5 is fatal whatever the file.
int log_entries(const log_options &options) {
    const int type = type_labels{}.type_of(options.type);
    if (type < 0) throw usage_error("log: TYPE '" + options.type + "' is neither a type 0..5 nor one of its names");
    const shell_entry entry{type, options.number, options.message, options.args, options.literal};
    check_shell_entry(entry);  // a wrong message is a usage error, whatever the file
    const std::string file = default_file();
    if (const std::optional<std::string> why = cannot_log_to(file); why && type != zephlog::fatal_type) {
        std::cerr << "zephlog log: cannot log to " << file << ": " << *why << '\n';
        const std::string hint = rights_hint(file, access_kind::write);
        if (!hint.empty()) std::cerr << "zephlog log: " << hint << '\n';
        return status_failed;
    }
    log_shell_entry(entry, std::cin, dll_zeph_log_error);
    return status_ok;
}

std::string footer() {
    return "Times (--since, --until) are local: " + std::string(time_forms) +
           ".\n\nFILE defaults to " + default_file() + ", the path compiled into the library.\n"
           "JSON lines hold time (seconds since 1970), iso, slot, type, type_name, number and lines. Lines are "
           "UTF-8; a line with other bytes has them replaced by U+FFFD, and the record then also has lines_hex "
           "with every line's exact bytes. A time of -1 (what a 32-bit clock gives past 2038) is shown as "
           "'unknown time (-1)', and its iso is null.\n"
           "Exit status: 0 success, 1 the file cannot be read or has faults (or the entry was not logged), "
           "2 a wrong command line; 255 after a fatal (type 5) entry.\n";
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

#ifdef _WIN32
    service_options servicing;
    servicing.forwarding.file = default_file();
    CLI::App *service_command = add_service_command(app, servicing);
#endif

    reading_options counting;
    CLI::App *stats_command = app.add_subcommand(
        "stats", "Count the kept records by type and number, their time span and rate, and chart them over time");
    add_reading_options(*stats_command, counting);

    log_options entry;
    CLI::App *log_command = app.add_subcommand(
        "log", "Store an entry through the library, like logger(1); type 5 is fatal: its box text goes to "
               "standard error and the status is 255");
    log_command->add_option("TYPE", entry.type, "Entry type: 0..5 or a name (INFO ... FATAL, a unique prefix)")
        ->required();
    log_command->add_option("NUMBER", entry.number, "Error number 0..65535")->required()->check(CLI::Range(0, 65535));
    log_command->add_option("MESSAGE", entry.message,
                            "Message: %1% %2% ... positional, %s printf, else as written; without it, each line of "
                            "standard input is one entry, stored as written");
    log_command->add_option("ARG", entry.args, "The message's arguments, strings (at most 20)");
    log_command->add_flag("-m,--text", entry.literal, "Store MESSAGE exactly as written, % signs included");
    log_command->positionals_at_end();

    std::string verify_path = default_file();
    CLI::App *verify_command = app.add_subcommand("verify", "Check the file and report every fault with its slot");
    add_file_argument(*verify_command, verify_path);

    for (CLI::App *command : {&app, show_command, follow_command, forward_command, stats_command, log_command,
                              verify_command}) {
        command->footer(footer());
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
        if (*forward_command) {
            read_facility(forward_facility, forwarding.syslog);
            return forward(forwarding);
        }
#ifdef _WIN32
        if (*service_command) return service(servicing);
#endif
        const bool is_show = show_command->parsed();
        const bool is_stats = stats_command->parsed();
        reading_options &options = is_show ? reading : is_stats ? counting : following;
        read_facility(options.facility, options.syslog);
        read_encoding(options);
        const CLI::App &command = is_show ? *show_command : is_stats ? *stats_command : *follow_command;
        read_path = options.file;
        if (options.follow && options.reverse) throw usage_error("--reverse cannot be used with --follow");
        const type_labels labels = labels_from(options, command);
        const record_filter filter = filter_from(options, labels);
        if (is_stats) return stats(options, labels, filter);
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
