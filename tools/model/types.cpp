/*
 * Maps entry types to their table row, their syslog severity and their names. look_of() is the one
 * lookup the severity functions go through, and type_labels reads a type from a number, a name or
 * a prefix and lists what it accepts for error messages.
 */
#include "model/types.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zephlog::tools {
namespace {

// Equal only when both have the same length and match byte by byte after tolower; the cast keeps
// bytes above 0x7F from reaching tolower as negative values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

type_look look_of(int type) {
    if (is_entry_type(type)) return type_looks[static_cast<std::size_t>(type)];
    return {"", "", type_looks[highest_stored_type].syslog_severity};
}

int syslog_severity(int entry_type) { return look_of(entry_type).syslog_severity; }

int type_of_severity_name(std::string_view name) {
    std::string lower(name);  // in any case, as the types' names: EMERG as emerg
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto found = std::find(syslog_severity_names.begin(), syslog_severity_names.end(), lower);
    if (found == syslog_severity_names.end()) return -1;
    const int severity = static_cast<int>(found - syslog_severity_names.begin());
    // The last type is left out of the scan so that it is the fallback: with severities 6 down to
    // 1, "crit" (2) first meets type 4 (severity 2), "debug" (7) meets type 0, and "emerg" (0)
    // meets none and gets 5.
    for (int type = 0; type < type_count - 1; ++type) {
        if (syslog_severity(type) <= severity) return type;
    }
    return type_count - 1;
}

std::array<std::string, type_count> type_labels::default_names() {
    std::array<std::string, type_count> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = type_looks[i].name;
    return names;
}

std::string_view type_labels::name(int type) const {
    return is_entry_type(type) ? std::string_view(names[static_cast<std::size_t>(type)]) : std::string_view();
}

int type_labels::type_of(std::string_view text) const {
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // A text that is wholly a number is read only as a number: "7" gives -1 without trying the
    // names, while "3x" goes on to them.
    if (error == std::errc() && end == text.data() + text.size()) return is_entry_type(number) ? number : -1;
    int found = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty() || text.empty() || text.size() > names[i].size()) continue;
        if (equal_ignoring_case(names[i], text)) return static_cast<int>(i);  // a whole name wins over prefixes
        if (!equal_ignoring_case(std::string_view(names[i]).substr(0, text.size()), text)) continue;
        found = found == -1 ? static_cast<int>(i) : -2;  // -2: more than one name starts so
    }
    return found < 0 ? -1 : found;
}

std::string type_labels::accepted() const {
    std::string list;
    for (const std::string &name : names) {
        if (!name.empty()) list += (list.empty() ? "" : ", ") + name;
    }
    const std::string range = "0.." + std::to_string(type_count - 1);
    return list.empty() ? range : range + " or " + list + " (any case, a unique prefix)";
}

}  // namespace zephlog::tools
