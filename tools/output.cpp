#include "output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace zephlog::tools {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

std::string hex_byte(unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 0xF]};
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Sequences that are valid UTF-8 yet act on a terminal: C1 controls (U+0080 to U+009F, which include a one-character
// CSI) and the bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069), which can make
// a line show other text than it holds.
bool acts_on_terminal(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    if (sequence.size() == 2) return byte(0) == 0xC2 && byte(1) <= 0x9F;
    if (sequence.size() != 3 || byte(0) != 0xE2) return false;
    return (byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) ||
           (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9);
}

// Valid UTF-8 as it is, every other byte as U+FFFD; `replaced` tells whether any was.
std::string as_utf8(std::string_view line, bool &replaced) {
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t length = utf8_sequence_length(line.substr(at));
        if (length == 0) {
            out += replacement;
            replaced = true;
            ++at;
        } else {
            out.append(line.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string hex(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += hex_byte(static_cast<unsigned char>(c));
    return out;
}

int shown_lines(const store::log_record &record) { return std::min<int>(record.line_count, store::line_slots); }

// The calendar of `time` in UTC, worked out here for any time: Microsoft's runtime refuses those before 1970.
std::tm utc_calendar(std::int64_t time) {
    std::int64_t days = time / 86400, seconds = time % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    std::tm parts{};
    parts.tm_hour = static_cast<int>(seconds / 3600);
    parts.tm_min = static_cast<int>(seconds / 60 % 60);
    parts.tm_sec = static_cast<int>(seconds % 60);
    parts.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    // Days to a civil date, counted in 400-year eras from 0000-03-01 (Howard Hinnant's algorithm).
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t day_of_era = shifted - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 is March
    const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    parts.tm_mday = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    parts.tm_mon = static_cast<int>(month - 1);
    parts.tm_year = static_cast<int>(year - 1900);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    parts.tm_yday = before_month[parts.tm_mon] + parts.tm_mday - 1 + (leap && parts.tm_mon > 1 ? 1 : 0);
    return parts;
}

// The offset of local time from UTC at `time`, in seconds, from the two calendars (strftime's %z is not the
// offset everywhere: Microsoft's runtime gives the zone's name). Before 1970, where that runtime has no local
// time, the offset of 1970 stands in.
long utc_offset(std::time_t time) {
    const std::tm *local_parts = std::localtime(&time);  // the tools are single-threaded
    if (local_parts == nullptr) return time < 0 ? utc_offset(0) : 0;
    const std::tm local = *local_parts;
    const std::tm utc = utc_calendar(time);
    // Days between the two dates: they are at most one day apart, across a month or year end at worst.
    long days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
    return ((days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min) * 60 + local.tm_sec -
           utc.tm_sec;
}

// The number of ISO 8601 weeks of `year`: 53 when it starts on a Thursday, or on a Wednesday in a leap year.
int iso_weeks_in(int year) {
    const auto weekday_of_december_31 = [](int y) { return (y + y / 4 - y / 100 + y / 400) % 7; };
    return 52 + (weekday_of_december_31(year) == 4 || weekday_of_december_31(year - 1) == 3 ? 1 : 0);
}

// `pattern` with strftime's %G (the ISO 8601 week-based year) and %V (its week) filled in from `parts`, since
// Microsoft's runtime does not know them.
std::string with_iso_week(std::string_view pattern, const std::tm &parts) {
    const int days_since_monday = (parts.tm_wday + 6) % 7;
    int year = parts.tm_year + 1900;
    int week = (parts.tm_yday - days_since_monday + 10) / 7;
    if (week < 1) {
        week = iso_weeks_in(--year);
    } else if (week > iso_weeks_in(year)) {
        week = 1;
        ++year;
    }
    std::string out;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const char next = at + 1 < pattern.size() ? pattern[at + 1] : '\0';
        if (pattern[at] != '%' || (next != 'G' && next != 'V' && next != '%')) {
            out += pattern[at];
            continue;
        }
        char number[16];
        std::snprintf(number, sizeof number, next == 'G' ? "%04d" : "%02d", next == 'G' ? year : week);
        out += next == '%' ? std::string("%%") : std::string(number);
        ++at;
    }
    return out;
}

// The calendar of `time` in local time or UTC.
std::tm calendar(std::time_t time, bool utc) {
    if (const std::tm *local = utc ? nullptr : std::localtime(&time)) return *local;
    return utc_calendar(static_cast<std::int64_t>(time) + (utc ? 0 : utc_offset(time)));
}

// The escape sequence that gives a text record the colour of its type, as journalctl colours priorities.
std::string_view type_colour(int type) {
    switch (type) {
    case 1: return "\x1b[1m";      // bold
    case 2: return "\x1b[1;33m";   // yellow
    case 3: return "\x1b[31m";     // red
    case 4:
    case 5: return "\x1b[1;31m";   // bold red
    default: return {};
    }
}

// The time column of the text forms; an unknown time keeps the column's width.
std::string time_column(std::int32_t time, const output_style &style) {
    if (style.format == output_format::short_iso) {
        return time == unknown_time ? "unknown time (-1)        " : iso_time(time, style.utc);
    }
    return time == unknown_time ? "unknown time (-1)  " : local_time_text(time, "%Y-%m-%d %H:%M:%S", style.utc);
}

}  // namespace

std::string printable(std::string_view line) {
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
        const auto byte = static_cast<unsigned char>(line[at]);
        std::size_t length = utf8_sequence_length(line.substr(at));
        if (length == 0 || (byte < 0x20 && byte != '\t') || byte == 0x7F ||
            acts_on_terminal(line.substr(at, length))) {
            length = std::max<std::size_t>(length, 1);
            for (std::size_t i = 0; i < length; ++i) out += "\\x" + hex_byte(static_cast<unsigned char>(line[at + i]));
        } else {
            out.append(line.substr(at, length));
        }
        at += length;
    }
    return out;
}

// ISO 8601 wants the offset as +hh:mm.
std::string iso_time(std::time_t time, bool utc) {
    const long offset = utc ? 0 : utc_offset(time);
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
    return local_time_text(time, "%Y-%m-%dT%H:%M:%S", utc) + zone;
}

std::string_view type_labels::name(int type) const {
    return type >= 0 && type < static_cast<int>(names.size()) ? std::string_view(names[static_cast<std::size_t>(type)])
                                                               : std::string_view();
}

int type_labels::type_of(std::string_view text) const {
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size()) return number >= 0 && number <= 5 ? number : -1;
    int found = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty() || text.empty() || text.size() > names[i].size()) continue;
        if (equal_ignoring_case(names[i], text)) return static_cast<int>(i);  // a whole name wins over prefixes
        if (!equal_ignoring_case(std::string_view(names[i]).substr(0, text.size()), text)) continue;
        found = found == -1 ? static_cast<int>(i) : -2;  // -2: more than one name starts so
    }
    return found < 0 ? -1 : found;
}

std::string shown_line(const store::log_record &record, int i, const output_style &style) {
    return style.decoder ? style.decoder->to_utf8(record.line(i)) : std::string(record.line(i));
}

std::string type_labels::accepted() const {
    std::string list;
    for (const std::string &name : names) {
        if (!name.empty()) list += (list.empty() ? "" : ", ") + name;
    }
    return list.empty() ? "0..5" : "0..5 or " + list + " (any case, a unique prefix)";
}

std::size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    // The lead byte gives the length and the range of the second byte, which rules out overlong forms,
    // surrogates and code points above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

std::string local_time_text(std::time_t time, const char *pattern, bool utc) {
    const std::tm parts = calendar(time, utc);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, with_iso_week(pattern, parts).c_str(), &parts);
    return {text, length};
}

std::string format_text(const kept_record &entry, const type_labels &labels, const output_style &style) {
    const store::log_record &record = entry.record;
    std::string out;
    std::string indent;
    if (style.format != output_format::cat) {
        char number[8];
        std::snprintf(number, sizeof number, "%05u", unsigned{record.error_number});
        std::string name(labels.name(record.entry_type));
        name.resize(std::max<std::size_t>(name.size(), 9), ' ');
        out = time_column(record.entry_time, style) + " " + number + " " + std::to_string(record.entry_type) + " " +
              name + " ";
        indent.assign(out.size(), ' ');
    }
    for (int i = 0; i < shown_lines(record); ++i) {
        if (i > 0) out += "\n" + indent;
        out += printable(shown_line(record, i, style));
    }
    const std::string_view colour = style.colour ? type_colour(record.entry_type) : std::string_view();
    return colour.empty() ? out : std::string(colour) + out + "\x1b[0m";
}

std::string format_json(const kept_record &entry, const type_labels &labels, const output_style &style) {
    const store::log_record &record = entry.record;
    nlohmann::ordered_json object;
    object["time"] = record.entry_time;
    object["iso"] = record.entry_time == unknown_time ? nlohmann::ordered_json()
                                                      : nlohmann::ordered_json(iso_time(record.entry_time, style.utc));
    object["slot"] = entry.slot;
    object["type"] = record.entry_type;
    if (!labels.name(record.entry_type).empty()) object["type_name"] = labels.name(record.entry_type);
    object["number"] = record.error_number;
    bool replaced = false;
    auto lines = nlohmann::ordered_json::array();
    auto exact = nlohmann::ordered_json::array();
    for (int i = 0; i < shown_lines(record); ++i) {
        lines.push_back(as_utf8(shown_line(record, i, style), replaced));
        exact.push_back(hex(record.line(i)));
    }
    object["lines"] = std::move(lines);
    if (replaced) object["lines_hex"] = std::move(exact);
    return object.dump();
}

std::string format_record(const kept_record &entry, const type_labels &labels, const output_style &style) {
    return style.format == output_format::json ? format_json(entry, labels, style) : format_text(entry, labels, style);
}

}  // namespace zephlog::tools
