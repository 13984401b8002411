/*
 * Turns a count of kept records into a monitoring plugin's verdict and its one line of output.
 * add_check_options binds the options to file-level variables before the command line is parsed.
 * run_check then calls judge_log, which derives the reading plan, parses both thresholds, reads
 * the log and selects the records that pass the filters. judge gives CRITICAL precedence over
 * WARNING, and unreadable kept records raise the state to at least WARNING. check_line builds the
 * line with its performance data, and any std::exception from judge_log becomes an UNKNOWN line
 * with status 3.
 */
#include "commands/check.h"

#include "commands/command.h"
#include "model/calendar.h"
#include "commands/reading_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <set>

namespace zephlog::tools {
namespace {

// Used for a start written "~" and for an empty end after a colon.
constexpr double infinity = std::numeric_limits<double>::infinity();

// A whole decimal number, as from_chars reads it (no leading '+', no hexadecimal, no "inf" or "nan").
std::optional<double> decimal(std::string_view text) {
    double value = 0;
    // With chars_format::fixed an exponent is not read, so "1e3" stops at 'e' and fails the end
    // check below.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The end check rejects trailing text such as "10x", and isfinite keeps infinite or NaN
    // results out, so only "~" and an empty end make a threshold infinite.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A number of the performance data: no exponent, no trailing zeros.
std::string figure_text(double value) {
    char text[64];
    // Fixed notation with six decimals, trimmed below: 2.5 gives "2.500000", then "2.5"; 3 gives
    // "3.000000", then "3.", then "3"; -0.0000001 gives "-0.000000", then "-0", then "0".
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string out = text;
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
    return out == "-0" ? "0" : out;
}

// The plugins' guidelines quote a label in single quotes, doubling any inside it; '=' ends a label, so it cannot
// be in one.
std::string quoted_label(std::string_view label) {
    // For example, it's becomes 'it''s' and a=b becomes 'a_b'.
    std::string out = "'";
    for (char c : label) {
        if (c == '\'') out += "''";
        else out += c == '=' ? '_' : c;
    }
    return out + "'";
}

const char *state_name(check_state state) {
    switch (state) {
    case check_state::ok: return "OK";
    case check_state::warning: return "WARNING";
    case check_state::critical: return "CRITICAL";
    // Covers unknown and any value outside the four named states.
    default: return "UNKNOWN";
    }
}

}  // namespace

// The range includes both ends: for "10" (0..10), 10 does not alert and 11 does; for "@10:20", 15
// alerts.
bool threshold::alerts(double value) const {
    const bool within = value >= start && value <= end;
    return inside ? within : !within;
}

threshold parse_threshold(std::string_view text) {
    const auto wrong = [&](const std::string &why) {
        return std::invalid_argument("'" + std::string(text) + "' is no threshold (" + why +
                                     "; the forms are 10, 10:, ~:10, 10:20, @10:20)");
    };
    threshold parsed;
    parsed.text = text;
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == '@') {
        parsed.inside = true;
        rest.remove_prefix(1);
    }
    // Only the first colon splits; with none, the whole text is the end and the start is 0, so
    // "10" reads as 0..10.
    const std::size_t colon = rest.find(':');
    const std::string_view start = colon == std::string_view::npos ? std::string_view("0") : rest.substr(0, colon);
    const std::string_view end = colon == std::string_view::npos ? rest : rest.substr(colon + 1);
    // Rejects "", "@" and ":", which give no number on either side.
    if (rest.empty() || (start.empty() && end.empty())) throw wrong("no number");
    // A "~" start is minus infinity, so "~:" reads as the whole line and never alerts.
    if (start == "~") {
        parsed.start = -infinity;
    } else {
        // An empty start before a colon reads as 0, so ":10" is 0..10.
        const std::optional<double> value = decimal(start.empty() ? std::string_view("0") : start);
        if (!value) throw wrong("'" + std::string(start) + "' is not a number");
        parsed.start = *value;
    }
    // An empty end counts as infinity only after a colon: "10:" is 10 and up.
    if (end.empty() && colon != std::string_view::npos) {
        parsed.end = infinity;
    } else {
        const std::optional<double> value = decimal(end);
        if (!value) throw wrong("'" + std::string(end) + "' is not a number");
        parsed.end = *value;
    }
    // "20:10" is rejected here; equal ends such as "5:5" are kept.
    if (parsed.start > parsed.end) throw wrong("its start is above its end");
    return parsed;
}

check_state judge(double value, const std::optional<threshold> &warning, const std::optional<threshold> &critical) {
    // CRITICAL is tested first, so a value that both thresholds alert on is CRITICAL.
    if (critical && critical->alerts(value)) return check_state::critical;
    if (warning && warning->alerts(value)) return check_state::warning;
    return check_state::ok;
}

std::string check_line(check_state state, std::string_view text, const std::vector<perf_figure> &figures) {
    std::string line = std::string("ZEPHLOG ") + state_name(state) + " - ";
    // '|' becomes '/' and CR or LF become spaces, so the text can neither start the performance
    // data nor add a line.
    for (char c : text) line += c == '|' ? '/' : c == '\n' || c == '\r' ? ' ' : c;
    if (!figures.empty()) line += " |";
    for (const perf_figure &f : figures) {
        const auto optional_text = [](const std::optional<double> &v) { return v ? figure_text(*v) : std::string(); };
        // For example, label entries, value 3, warning "10", no critical, min 0 and no max gives
        // 'entries'=3;10;;0;.
        line += " " + quoted_label(f.label) + "=" + figure_text(f.value) + ";" +
                (f.warning ? f.warning->text : "") + ";" + (f.critical ? f.critical->text : "") + ";" +
                optional_text(f.min) + ";" + optional_text(f.max);
    }
    return line;
}

}  // namespace zephlog::tools

// `zephlog check`: counts the kept records that pass the filters and judges the count by the thresholds. Every
// failure is the plugin's UNKNOWN (status 3) on standard output, where the monitoring system reads it.
namespace zephlog::tools {
namespace {

// Filled by CLI11 while the command line is parsed, through the bindings in add_check_options, and
// read afterwards by judge_log.
reading_args args;
std::string warning_text, critical_text;

// "3 entries (error and worse, of billing) since 2026-12-11 08:16:05"
std::string counted(std::size_t count, const reading_plan &plan) {
    std::vector<std::string> scope;
    if (!args.priority.empty()) scope.push_back("priority " + args.priority);
    for (const std::string &type : args.types) scope.push_back("type " + type);
    if (!plan.filter.apps.empty()) {
        std::string apps;
        for (const std::string &app : plan.filter.apps) apps += (apps.empty() ? "" : ", ") + app;
        scope.push_back("of " + apps);
    }
    // One record reads "1 entry", any other count "N entries".
    std::string text = std::to_string(count) + (count == 1 ? " entry" : " entries");
    // The scope parts are joined into one parenthesis: "priority error" and "of billing" give "
    // (priority error, of billing)".
    for (std::size_t i = 0; i < scope.size(); ++i) text += (i == 0 ? " (" : ", ") + scope[i];
    if (!scope.empty()) text += ")";
    if (plan.filter.since) text += " since " + local_time_text(static_cast<std::time_t>(*plan.filter.since),
                                                                "%Y-%m-%d %H:%M:%S");
    return text;
}

std::optional<threshold> threshold_of(const std::string &text, const char *option) {
    // An empty option means the threshold was not given, and judge then never alerts on it.
    if (text.empty()) return std::nullopt;
    try {
        return parse_threshold(text);
    } catch (const std::invalid_argument &e) {
        // Rethrown as usage_error, its message prefixed with the option, for example "--warning:
        // '20:10' is no threshold …".
        throw usage_error(std::string(option) + ": " + e.what());
    }
}

int judge_log(const CLI::App &subcommand) {
    const reading_plan plan = derive_plan(args, subcommand);
    // The thresholds are parsed before the log is read, so a wrong threshold fails without
    // touching the file.
    const std::optional<threshold> warning = threshold_of(warning_text, "--warning");
    const std::optional<threshold> critical = threshold_of(critical_text, "--critical");
    const log_image image = log_image::read_or_fresh(plan.file);
    const std::vector<kept_record> records = select(kept_records(image), plan.filter, {});
    // The count as a double, both for judge and for the performance figure.
    const auto count = static_cast<double>(records.size());
    check_state state = judge(count, warning, critical);
    std::string text = counted(records.size(), plan);
    // The records show leaves out and names, failing with status 1, are not counted either; they make the state at
    // least WARNING, for a count that may be short.
    if (const std::vector<fault> unreadable = store::unreadable_records(image); !unreadable.empty()) {
        // Faults in the same slot count once; faults without a slot share the one empty entry of
        // the set.
        std::set<std::optional<std::uint16_t>> slots;
        for (const fault &f : unreadable) slots.insert(f.slot);
        text += "; " + std::to_string(slots.size()) + " unreadable kept record" + (slots.size() == 1 ? "" : "s") +
                " not counted (" + describe(unreadable.front()) + "; zephlog verify names all)";
        // Scoped enums compare by their values, so max keeps CRITICAL and raises OK to WARNING.
        state = std::max(state, check_state::warning);
    }
    // One figure, entries, with a minimum of 0 and no maximum.
    std::cout << check_line(state, text, {{"entries", count, warning, critical, 0.0, {}}}) << std::endl;
    // The state's value is the exit status: 0, 1 or 2 here.
    return static_cast<int>(state);
}

}  // namespace

void add_check_options(CLI::App &subcommand) {
    add_filter_options(subcommand, args);
    subcommand.add_option("-w,--warning", warning_text,
                          "WARNING when the count is outside this range: 10 (0..10), 10: (10 and more), ~:10, "
                          "10:20, @10:20 (inside)");
    subcommand.add_option("-c,--critical", critical_text, "CRITICAL when the count is outside this range");
}

int run_check(const CLI::App &subcommand) {
    try {
        return judge_log(subcommand);
    } catch (const std::exception &e) {
        std::cout << check_line(check_state::unknown, e.what()) << std::endl;
        return static_cast<int>(check_state::unknown);
    }
}

}  // namespace zephlog::tools
