/*
 * Turns command-line time and priority words into numbers and decides which records a reader
 * shows. parse_time tries its forms in a fixed order and yields seconds since the epoch or
 * nothing. record_filter::matches requires every set criterion, keeps names the slot in a
 * match-limit error, and select filters before keeping the last N.
 */
#include "reading/filter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace zephlog::tools {
namespace {

// Only a whole decimal integer counts: empty text, trailing characters ("12x") or a value beyond
// int64 give nothing. A leading '-' is taken, a leading '+' is not.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return {};
    return value;
}

// Needs the sign that parse_time checked for, and a unit letter last: "-90m" gives now - 5400 and
// "+2d" gives now + 172800, while "-5" or an unknown letter give nothing.
std::optional<std::int64_t> parse_offset(std::string_view text, std::time_t now) {
    const int sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
    if (text.empty()) return {};
    std::int64_t unit = 1;
    switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return {};
    }
    text.remove_suffix(1);
    const auto count = parse_integer(text);
    // Capping the count at a hundred 365-day years in that unit keeps count * unit from
    // overflowing. A negative count ("--5h") is refused, so the first character is the only sign.
    if (!count || *count < 0 || *count > std::int64_t{100} * 365 * 86400 / unit) return {};
    return now + sign * *count * unit;
}

// "N unit(s) ago", as journalctl and date take it.
std::optional<std::int64_t> parse_ago(std::string_view text, std::time_t now) {
    constexpr std::string_view ago = " ago";
    if (!text.ends_with(ago)) return {};
    text.remove_suffix(ago.size());
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return {};
    const auto count = parse_integer(text.substr(0, space));
    std::string_view unit = text.substr(space + 1);
    if (unit.size() > 1 && unit.ends_with('s')) unit.remove_suffix(1);
    static constexpr std::pair<std::string_view, std::int64_t> units[] = {
        {"second", 1}, {"sec", 1}, {"s", 1}, {"minute", 60}, {"min", 60}, {"m", 60}, {"hour", 3600}, {"h", 3600},
        {"day", 86400}, {"d", 86400}, {"week", 604800}, {"w", 604800}};
    for (const auto &[name, seconds] : units) {
        if (unit != name) continue;
        if (!count || *count < 0 || *count > std::int64_t{100} * 365 * 86400 / seconds) return {};
        return now - *count * seconds;
    }
    return {};
}

// mktime normalizes the shifted day, so -1 on a month's first lands on the previous month's last.
// tm_isdst = -1 lets it take the offset in force at that midnight.
std::int64_t local_midnight(std::time_t now, int days_from_today) {
    std::tm parts = *std::localtime(&now);
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
    parts.tm_mday += days_from_today;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// Date and time forms; the whole text must match one of them. A bare time of day is on the day of `day`.
std::optional<std::int64_t> parse_calendar(std::string_view text, std::time_t on_day) {
    const std::string copy(text);
    std::tm parts = *std::localtime(&on_day);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = -1;
    // %n records the characters consumed without counting as a conversion, so a form matches only
    // when all its fields convert and the count reaches the end: "12:30x" matches none. used is
    // reset so that an earlier try's count cannot pass.
    auto whole = [&](const char *pattern, int fields, auto &...out) {
        used = -1;
        return std::sscanf(copy.c_str(), pattern, &out..., &used) == fields && used == static_cast<int>(copy.size());
    };
    // Longest forms are tried first, and the one separator may be a space or a 'T'. A form without
    // seconds leaves second at 0.
    if (whole("%4d-%2d-%2d%*1[ T]%2d:%2d:%2d%n", 6, year, month, day, hour, minute, second) ||
        whole("%4d-%2d-%2d%*1[ T]%2d:%2d%n", 5, year, month, day, hour, minute) ||
        whole("%4d-%2d-%2d%n", 3, year, month, day)) {
        if (month < 1 || month > 12 || day < 1 || day > 31) return {};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
    } else if (!whole("%2d:%2d:%2d%n", 3, hour, minute, second) && !whole("%2d:%2d%n", 2, hour, minute)) {
        return {};
    }
    // A second of 60 is let through for a leap second.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return {};
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

}  // namespace

// A single type means it and all above it: "error" gives error..fatal_type. With "..", an empty
// side is open: "..error" gives 0..error, and an empty text gives 0..fatal_type.
type_range parse_priority(std::string_view text, const type_labels &labels) {
    auto type = [&](std::string_view name, int otherwise) {
        if (name.empty()) return otherwise;
        const int found = labels.type_of(name);
        if (found < 0) {
            throw std::invalid_argument("--priority: '" + std::string(name) +
                                        "' is neither a type 0..5 nor a name or the start of just one name");
        }
        return found;
    };
    const std::size_t dots = text.find("..");
    if (dots == std::string_view::npos) return {type(text, 0), fatal_type};
    const type_range range{type(text.substr(0, dots), 0), type(text.substr(dots + 2), fatal_type)};
    if (range.lowest > range.highest) {
        throw std::invalid_argument("--priority: the range '" + std::string(text) + "' is empty: write the lower "
                                    "type first, as in notice..error");
    }
    return range;
}

// Every set criterion must hold, and an empty list or unset bound limits nothing; since and until
// are inclusive. With apps listed, a record passes only when the catalog names its number's owner
// among them, so without a catalog none passes. The pattern search runs last, only for records
// that passed the rest.
bool record_filter::matches(const store::log_record &record) const {
    auto listed = [](const auto &list, auto value) {
        return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
    };
    auto in_priority = [this](int type) {
        return !priority || (type >= priority->lowest && type <= priority->highest);
    };
    auto found = [this](const store::log_record &searched) { return grep->found_in(message_utf8(searched, decoder)); };
    auto of_listed_app = [this](std::uint16_t number) {
        if (apps.empty()) return true;
        const std::optional<catalog_match> owner = catalog ? catalog->lookup(number) : std::nullopt;
        return owner && std::find(apps.begin(), apps.end(), owner->app) != apps.end();
    };
    return listed(types, int{record.entry_type}) && in_priority(record.entry_type) &&
           listed(numbers, record.error_number) && of_listed_app(record.error_number) &&
           (!since || record.entry_time >= *since) && (!until || record.entry_time <= *until) &&
           (!grep || found(record));
}

bool record_filter::keeps(const kept_record &entry) const {
    try {
        return matches(entry.record);
    } catch (const match_limit_error &e) {
        throw match_limit_error("slot " + std::to_string(entry.slot) + ": " + e.what());
    }
}

std::string message_utf8(const store::log_record &record, const std::shared_ptr<const platform::text_decoder> &decoder) {
    const std::string text = message_text(record);
    return decoder ? decoder->to_utf8(text) : text;
}

// At most line_slots lines, fewer when line_count is smaller, joined by '\n' with none at the end;
// zero lines give an empty text.
std::string message_text(const store::log_record &record) {
    std::string text;
    for (int i = 0; i < std::min<int>(record.line_count, store::line_slots); ++i) {
        if (i > 0) text += '\n';
        text += record.line(i);
    }
    return text;
}

// Filters first, then keeps the last N that passed: with 5 passing and last 2, the first 3 are
// erased. A last of 0 keeps none, and no last keeps all.
std::vector<kept_record> select(std::vector<kept_record> records, const record_filter &filter,
                                std::optional<std::size_t> last) {
    std::erase_if(records, [&](const kept_record &entry) { return !filter.keeps(entry); });
    if (last && *last < records.size()) {
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(*last));
    }
    return records;
}

std::optional<std::int64_t> parse_time(std::string_view text, std::time_t now) {
    if (text.empty()) return {};
    if (text == "now") return now;
    static constexpr std::pair<std::string_view, int> days[] = {{"today", 0}, {"yesterday", -1}, {"tomorrow", 1}};
    for (const auto &[word, offset] : days) {
        if (!text.starts_with(word)) continue;
        const std::int64_t midnight = local_midnight(now, offset);
        if (text.size() == word.size()) return midnight;
        const std::string_view time_of_day = text.substr(word.size() + 1);
        // After a day word come one space and a time of day starting with a digit; a '-' would
        // mean a date and is refused. "today 14:30" gives that time today.
        if (text[word.size()] != ' ' || time_of_day.empty() || time_of_day.front() < '0' ||
            time_of_day.front() > '9' || time_of_day.find('-') != std::string_view::npos) {
            return {};  // a time of day only, no date and no second space
        }
        // Noon of that day, so that the time of day lands on it whatever the clock change of that day.
        return parse_calendar(time_of_day, static_cast<std::time_t>(midnight + 12 * 3600));
    }
    if (text.ends_with(" ago")) return parse_ago(text, now);
    if (text.front() == '@') return parse_integer(text.substr(1));
    if (text.front() == '-' || text.front() == '+') return parse_offset(text, now);
    return parse_calendar(text, now);
}

}  // namespace zephlog::tools
