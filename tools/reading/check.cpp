/*
 * Turns a measured value into a one-line check result. parse_threshold reads a threshold text such
 * as 10, 10:20 or @10:20 into a range, and whether values inside or outside it alert. judge tests
 * the critical threshold before the warning one. check_line writes the state and message and then,
 * after a '|', each figure with its thresholds' own texts and its optional bounds, using the
 * helpers above to format numbers and labels.
 */
#include "reading/check.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zephlog::tools {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// A whole decimal number, as from_chars reads it (no leading '+', no hexadecimal, no "inf" or "nan").
std::optional<double> decimal(std::string_view text) {
    double value = 0;
    // With the fixed format an exponent is not read, so "1e3" stops at 'e' and fails the end check
    // below.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A number of the performance data: no exponent, no trailing zeros.
std::string figure_text(double value) {
    char text[64];
    // %.6f always writes a decimal point and rounds to six decimals, so the zeros trimmed next are
    // never those of the whole part: 100.0 prints 100.000000, then becomes "100." and then 100.
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string out = text;
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
    // A tiny negative value, such as -0.0000001, prints as -0.000000 and trims to -0, which is
    // shown as 0.
    return out == "-0" ? "0" : out;
}

// The plugins' guidelines quote a label in single quotes, doubling any inside it; '=' ends a label, so it cannot
// be in one.
std::string quoted_label(std::string_view label) {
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
    default: return "UNKNOWN";
    }
}

}  // namespace

bool threshold::alerts(double value) const {
    // Both ends are inclusive, and an infinite start or end leaves that side open.
    const bool within = value >= start && value <= end;
    // Without '@' a value alerts outside the range: 10:20 alerts on 9 and 21 but not on 10 or 20,
    // and @10:20 alerts on exactly those.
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
    const std::size_t colon = rest.find(':');
    // A text without a colon is an end alone with start 0, so "10" reads as 0:10.
    const std::string_view start = colon == std::string_view::npos ? std::string_view("0") : rest.substr(0, colon);
    const std::string_view end = colon == std::string_view::npos ? rest : rest.substr(colon + 1);
    // Empty text, "@" alone and ":" alone give no number to read.
    if (rest.empty() || (start.empty() && end.empty())) throw wrong("no number");
    if (start == "~") {
        parsed.start = -infinity;
    } else {
        // An empty start before a colon, as in ":10", counts as 0.
        const std::optional<double> value = decimal(start.empty() ? std::string_view("0") : start);
        if (!value) throw wrong("'" + std::string(start) + "' is not a number");
        parsed.start = *value;
    }
    // An empty end after a colon, as in "10:", is open upward; a text without a colon always has
    // its end parsed.
    if (end.empty() && colon != std::string_view::npos) {
        parsed.end = infinity;
    } else {
        const std::optional<double> value = decimal(end);
        if (!value) throw wrong("'" + std::string(end) + "' is not a number");
        parsed.end = *value;
    }
    // 10:5 is refused, while equal ends such as 5:5 pass as a single point.
    if (parsed.start > parsed.end) throw wrong("its start is above its end");
    return parsed;
}

check_state judge(double value, const std::optional<threshold> &warning, const std::optional<threshold> &critical) {
    // Critical is tested first, so a value that alerts on both thresholds is critical; an absent
    // threshold never alerts.
    if (critical && critical->alerts(value)) return check_state::critical;
    if (warning && warning->alerts(value)) return check_state::warning;
    return check_state::ok;
}

std::string check_line(check_state state, std::string_view text, const std::vector<perf_figure> &figures) {
    std::string line = std::string("ZEPHLOG ") + state_name(state) + " - ";
    // '|' would start the figures and a line break would end the line, so they become '/' and a
    // space.
    for (char c : text) line += c == '|' ? '/' : c == '\n' || c == '\r' ? ' ' : c;
    if (!figures.empty()) line += " |";
    for (const perf_figure &f : figures) {
        const auto optional_text = [](const std::optional<double> &v) { return v ? figure_text(*v) : std::string(); };
        // Each figure is label=value;warning;critical;min;max, with empty fields for absent parts,
        // e.g. 'load'=1.5;10;@20:30;0; with no max.
        line += " " + quoted_label(f.label) + "=" + figure_text(f.value) + ";" +
                (f.warning ? f.warning->text : "") + ";" + (f.critical ? f.critical->text : "") + ";" +
                optional_text(f.min) + ";" + optional_text(f.max);
    }
    return line;
}

}  // namespace zephlog::tools
