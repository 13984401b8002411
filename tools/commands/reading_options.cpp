/*
 * Turns the options shared by the reading commands into settings: the add_* functions register
 * options on a CLI11 subcommand, bound to fields of reading_args or to strings the caller owns,
 * and after parsing derive_plan converts those strings into a reading_plan. Conversion runs in a
 * fixed order, because later steps use earlier results: the type labels come before the filter,
 * which reads type names through them, and the catalog is loaded before --app is checked against
 * it. A value that cannot be read throws usage_error, naming the option.
 */
#include "commands/reading_options.h"

#include "model/arguments.h"
#include "commands/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace zephlog::tools {
namespace {

// Lists the names in the order of output_format_names, for the membership check on -o.
std::vector<std::string> output_names() {
    std::vector<std::string> names;
    for (const auto &[name, format] : output_format_names) names.push_back(name);
    return names;
}

// Precondition: `name` is one of output_format_names, either the option's default or a name the -o
// check let through.
output_format output_named(const std::string &name) {
    const auto found = std::find_if(output_format_names.begin(), output_format_names.end(),
                                    [&](const auto &entry) { return entry.first == name; });
    return found->second;  // the option's check allows only these names
}

// Type and --priority texts go through `labels`, so with --labels set the custom names are what is
// accepted; type_of gives a negative number for a text it does not know.
record_filter filter_from(const reading_args &args, const type_labels &labels,
                          std::shared_ptr<const platform::text_decoder> decoder) {
    record_filter filter;
    for (const std::string &text : args.types) {
        const int type = labels.type_of(text);
        if (type < 0) throw usage_error("--type: '" + text + "' is not a type " + labels.accepted());
        filter.types.push_back(type);
    }
    if (!args.priority.empty()) filter.priority = parse_priority(args.priority, labels);
    if (!args.grep.empty()) {
        // The pattern is built once from the argument in UTF-8 and shared through the pointer.
        filter.grep = std::make_shared<const line_pattern>(platform::argument_in_utf8(args.grep));
    }
    for (const std::string &number : args.numbers) filter.numbers.push_back(parse_error_number(number, "--number"));
    // Read once, so relative forms in --since and --until count from the same instant.
    const std::time_t now = std::time(nullptr);
    // An empty text means no bound (an empty optional); any other text either parses or ends in a
    // usage error listing time_forms.
    auto time_of = [&](const std::string &text, const char *option) -> std::optional<std::int64_t> {
        if (text.empty()) return {};
        if (auto time = parse_time(text, now, args.utc)) return time;
        throw usage_error(std::string(option) + ": cannot read '" + text + "' as a time; the forms are " +
                          time_forms);
    };
    filter.decoder = std::move(decoder);
    filter.since = time_of(args.since, "--since");
    filter.until = time_of(args.until, "--until");
    return filter;
}

// The applications --app names, each one the catalog knows.
std::vector<std::string> apps_from(const reading_args &args, const number_catalog *catalog) {
    // Each named application must be in the catalog. With no --app, the loop does nothing, no
    // catalog is needed, and the empty list is returned; duplicates are kept as given.
    for (const std::string &app : args.apps) {
        if (!catalog) throw usage_error("--app: there is no catalog to name applications (--catalog FILE)");
        const std::vector<std::string> &known = catalog->apps();
        if (std::find(known.begin(), known.end(), app) == known.end()) {
            throw usage_error("--app: the catalog names no application '" + app + "'");
        }
    }
    return args.apps;
}

// The decoder --encoding names, or the system's default.
std::shared_ptr<const platform::text_decoder> decoder_from(const reading_args &args) {
    if (args.encoding.empty()) return platform::default_decoder();
    auto decoder = platform::find_decoder(args.encoding);
    if (!decoder) throw usage_error("--encoding: '" + args.encoding + "' is no code page this system knows");
    return *decoder;
}

// Colour only for people: on a terminal, unless NO_COLOR is set (https://no-color.org) or asked otherwise.
bool colour_from(const reading_args &args, output_format format) {
    // NO_COLOR set to an empty string counts as unset. "always" colours even off a terminal, but
    // JSON output never gets colour. For example, auto on a terminal with NO_COLOR=1 gives false.
    const char *no_colour = std::getenv("NO_COLOR");
    const bool terminal = platform::output_is_terminal() && (no_colour == nullptr || *no_colour == '\0');
    const bool wanted = args.colour == "always" || (args.colour == "auto" && terminal);
    return wanted && format != output_format::json;
}

}  // namespace

void add_file_argument(CLI::App &subcommand, std::string &file) {
    // Set before the option is registered, so capture_default_str shows it in help and a missing
    // FILE keeps it.
    file = default_file();
    subcommand.add_option("FILE", file, "Log file to read")->capture_default_str();
}

// `served` is appended to each help text to say which output uses the option, as " (only -o
// syslog)".
void add_syslog_options(CLI::App &subcommand, std::string &facility, syslog_settings &settings,
                        const std::string &served) {
    // The facility is kept as text and converted by read_facility after parsing. default_str only
    // shows "user" in help; the string itself stays empty when the option is not given.
    subcommand.add_option("--facility", facility,
                          "Syslog facility" + served + ": a name (user, daemon, local0..local7, ...) or 0..23")
        ->default_str("user");
    subcommand.add_option("--hostname", settings.hostname,
                          "HOSTNAME of the syslog messages" + served + " (default: this machine's)");
    subcommand.add_flag("--bom", settings.bom,
                        "Put a UTF-8 byte-order mark before each syslog message's text" + served);
}

std::string file_footer(bool piped) {
    return "FILE defaults to " + default_file() + (piped ? "; '-' reads a copy of it from standard input.\n" : ".\n");
}

// An empty text keeps the facility already in `settings`; syslog_facility returns a negative
// number for a name or number it does not accept.
void read_facility(const std::string &facility, syslog_settings &settings) {
    if (facility.empty()) return;
    settings.facility = syslog_facility(facility);
    if (settings.facility < 0) throw usage_error("--facility: '" + facility + "' is no syslog facility");
}

void add_catalog_option(CLI::App &subcommand, std::string &path) {
    subcommand.add_option("--catalog", path,
                          "Number catalog naming the application of each number (default: " +
                              platform::default_catalog_path() + ", when it exists); 'none' for none")
        ->envname("ZEPHLOG_CATALOG");
}

std::shared_ptr<const number_catalog> load_catalog(const std::string &path) {
    // Shared, so that plan.style and plan.filter in derive_plan hold the same catalog; no catalog
    // found gives nullptr.
    std::optional<number_catalog> catalog = find_catalog(path, platform::default_catalog_path());
    return catalog ? std::make_shared<const number_catalog>(std::move(*catalog)) : nullptr;
}

void add_reading_options(CLI::App &subcommand, reading_args &args, bool piped) {
    add_filter_options(subcommand, args);
    subcommand.footer("Times (--since, --until) are local, or UTC with --utc: " + std::string(time_forms) + ".\n" +
                      file_footer(piped));
    // With TakeLast, "-n 5 -n 20" gives 20.
    subcommand.add_option("-n,--lines", args.lines,
                          "Show only the last N records, or 'all' (follow: 10 by default); the last -n counts")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    subcommand.add_option("-o,--output", args.output,
                          "text; short-iso (ISO 8601 times with their offset); cat (the lines only); json (one "
                          "object per line); syslog (one RFC 5424 message per line); openmetrics (stats only: "
                          "the figures as Prometheus reads them)")
        ->check(CLI::IsMember(output_names()))
        ->capture_default_str();
    subcommand.add_flag("--utc", args.utc, "Times in UTC instead of local time");
    subcommand.add_option("--color", args.colour, "Colour by type: auto (on a terminal, unless NO_COLOR is set), "
                                                  "always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    subcommand.add_flag("-x,--explain", args.explain, "Show the catalog's explanation under each entry that has one");
    subcommand.add_flag("-q,--quiet", args.quiet, "No notices such as '-- no entries --'");
    add_syslog_options(subcommand, args.facility, args.syslog, " (only -o syslog)");
}

namespace {

// One body for the double and size_t overloads below. PositiveNumber rejects zero and negative
// values, and the default is shown in help.
template <typename Number>
void add_positive(CLI::App &subcommand, const std::string &name, Number &value, const std::string &help) {
    subcommand.add_option(name, value, help)->capture_default_str()->check(CLI::PositiveNumber);
}

}  // namespace

void add_positive_option(CLI::App &subcommand, const std::string &name, double &value, const std::string &help) {
    add_positive(subcommand, name, value, help);
}

void add_positive_option(CLI::App &subcommand, const std::string &name, std::size_t &value, const std::string &help) {
    add_positive(subcommand, name, value, help);
}

void add_labels_option(CLI::App &subcommand, std::string &labels) {
    std::string defaults;
    // Joins the type names with commas, with no leading or trailing comma.
    for (const type_look &look : type_looks) defaults += (defaults.empty() ? "" : ",") + std::string(look.name);
    subcommand.add_option("--labels", labels,
                          "Names of types 0..5, comma-separated (default " + defaults + "; empty for none)")
        ->envname("ZEPHLOG_LABELS");
}

type_labels labels_from(const std::string &text, const CLI::App &subcommand) {
    type_labels labels;
    // With neither --labels nor ZEPHLOG_LABELS set (even to an empty value), the
    // default-constructed labels are kept.
    if (subcommand.count("--labels") == 0 && std::getenv("ZEPHLOG_LABELS") == nullptr) return labels;
    // Clears every name first, so types that the text does not reach are left unnamed.
    labels.names = {};
    std::size_t index = 0;
    for (const std::string &name : CLI::detail::split(text, ',')) {
        // Checked before storing, so a seventh name throws: with "a,b,c,d,e,f,g", index is 6 at
        // "g".
        if (index == labels.names.size()) throw usage_error("--labels: at most six names, for types 0 to 5");
        labels.names[index++] = name;
    }
    return labels;
}

void add_filter_options(CLI::App &subcommand, reading_args &args) {
    add_file_argument(subcommand, args.file);
    // Repeatable filters take one value per use, so that they never take FILE as a second one.
    subcommand.add_option("-t,--type", args.types, "Only these types: numbers 0..5 or names, comma-separated")
        ->delimiter(',')
        ->allow_extra_args(false);
    subcommand.add_option("-p,--priority", args.priority,
                          "A threshold: this type and worse ('error', '3', 'crit' means SEVERE and FATAL), or a "
                          "range ('notice..error', '1..3'); type names in any case (a unique prefix is enough) or "
                          "syslog severities (emerg, alert, crit, err, warning, notice, info, debug)");
    subcommand.add_option("-g,--grep", args.grep,
                          "Only records whose lines match this regular expression (PCRE2); case is ignored when it "
                          "has no capital letter");
    subcommand.add_option("-e,--number", args.numbers, "Only these error numbers 0..65535, comma-separated")
        ->delimiter(',')
        ->allow_extra_args(false);
    subcommand.add_option("-S,--since", args.since, "Only records at or after this time (see below)");
    subcommand.add_option("-U,--until", args.until, "Only records at or before this time");
    add_labels_option(subcommand, args.labels);
    subcommand.add_option("--encoding", args.encoding,
                          "Code page of the lines for text and JSON: cp1252, latin1, utf-8, ... (default: " +
                              std::string(platform::default_decoder() ? "the system's ANSI code page"
                                                                      : "UTF-8, other bytes shown as such") +
                              ")");
    subcommand.add_option("--app", args.apps, "Only the entries of this application of the catalog (repeatable)")
        ->allow_extra_args(false);
    add_catalog_option(subcommand, args.catalog);
}

reading_plan derive_plan(const reading_args &args, const CLI::App &subcommand) {
    reading_plan plan;
    plan.file = args.file;
    if (!args.lines.empty()) plan.last = parse_line_count(args.lines);
    plan.quiet = args.quiet;
    plan.style.syslog = args.syslog;
    // Runs after the copy, so a --facility given on the command line overrides the facility in the
    // copied settings.
    read_facility(args.facility, plan.style.syslog);
    std::shared_ptr<const platform::text_decoder> decoder = decoder_from(args);
    // Labels must come before filter_from, which resolves --type and --priority through them.
    plan.labels = labels_from(args.labels, subcommand);
    plan.filter = filter_from(args, plan.labels, decoder);
    plan.style.catalog = load_catalog(args.catalog);
    plan.filter.catalog = plan.style.catalog;
    plan.filter.apps = apps_from(args, plan.style.catalog.get());
    plan.style.explain = args.explain;
    plan.style.format = output_named(args.output);
    // openmetrics output is allowed only for the stats subcommand.
    if (plan.style.format == output_format::openmetrics && subcommand.get_name() != "stats") {
        throw usage_error("-o openmetrics gives the figures of stats, not records");
    }
    plan.style.utc = args.utc;
    plan.style.colour = colour_from(args, plan.style.format);
    // The same decoder goes to syslog output, text and the filter. It is copied here before the
    // move on the next line empties it.
    plan.style.syslog.decoder = decoder;
    plan.style.decoder = std::move(decoder);
    return plan;
}

}  // namespace zephlog::tools
