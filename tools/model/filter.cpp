/*
 * Turns the filtering options into values and decides which kept records a command shows.
 * parse_time accepts journalctl-like forms (now, today with a time, spans ago, @seconds, signed
 * offsets, ISO weeks, dates with zone offsets) and returns seconds since the epoch. parse_priority
 * turns a type or syslog severity range into a type_range. record_filter::matches tests each
 * criterion that is set, select applies it and then keeps only the last survivors, and
 * message_utf8 joins a record's lines and decodes them when there is a decoder.
 */
#include "model/filter.h"

#include "model/types.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace zephlog::tools {
namespace {

std::optional<std::int64_t> parse_integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Partial matches are refused: "12x" leaves `end` short of the text's end. An out-of-range
    // number sets `error`. Both return nothing.
    if (error != std::errc() || end != text.data() + text.size()) return {};
    return value;
}

// A time span as systemd and journalctl write one: numbers each with its unit, spaces between allowed ("15m",
// "5min", "2h30m", "1 hour 30 minutes"); in seconds. Nothing for anything else, or for more than a hundred years.
std::optional<std::int64_t> parse_span(std::string_view text) {
    // Each unit is compared whole, since take() below reads every letter at once. So "mins" never
    // matches "m", and the order of this table does not change the result.
    static constexpr std::pair<std::string_view, std::int64_t> units[] = {
        {"seconds", 1},     {"second", 1},      {"secs", 1},      {"sec", 1},    {"s", 1},
        {"minutes", 60},    {"minute", 60},     {"mins", 60},     {"min", 60},   {"m", 60},
        {"hours", 3600},    {"hour", 3600},     {"hrs", 3600},    {"hr", 3600},  {"h", 3600},
        {"days", 86400},    {"day", 86400},     {"d", 86400},     {"weeks", 604800}, {"week", 604800},
        {"w", 604800}};
    // The cap of a hundred 365-day years, 3,153,600,000 seconds, keeps every product and sum below
    // int64 overflow.
    constexpr std::int64_t most = std::int64_t{100} * 365 * 86400;
    const auto take = [&](auto belongs) {
        std::size_t length = 0;
        while (length < text.size() && belongs(static_cast<unsigned char>(text[length]))) ++length;
        const std::string_view taken = text.substr(0, length);
        text.remove_prefix(length);
        return taken;
    };
    const auto space = [](unsigned char c) { return c == ' '; };
    std::int64_t total = 0;
    bool any = false;
    // Each round takes one number and its unit: "2h30m" is 2 with h, then 30 with m, 9000 seconds.
    // Spaces may stand before the number, between it and its unit, and after the unit.
    for (take(space); !text.empty(); take(space)) {
        const std::string_view digits = take([](unsigned char c) { return std::isdigit(c) != 0; });
        take(space);
        const std::string_view unit = take([](unsigned char c) { return std::isalpha(c) != 0; });
        const auto known =
            std::find_if(std::begin(units), std::end(units), [&](const auto &u) { return u.first == unit; });
        // More than 12 digits are refused before parsing, so parse_integer cannot overflow. A unit
        // without a number ("h") or an unknown unit fails the whole span.
        if (digits.empty() || digits.size() > 12 || known == std::end(units)) return {};
        const std::int64_t count = parse_integer(digits).value_or(most);
        // The product is checked by division before it is formed: with weeks, any count above 5214
        // (most / 604800) is refused.
        if (count > most / known->second) return {};
        total += count * known->second;
        if (total > most) return {};
        any = true;
    }
    // Text of spaces only ends the loop before any round and is no span.
    if (!any) return {};
    return total;
}

// "-15m", "+2h30m": a span before or after now.
std::optional<std::int64_t> parse_offset(std::string_view text, std::time_t now) {
    // parse_time calls this only for text starting with '-' or '+', so the first character is
    // always the sign.
    const int sign = text.front() == '-' ? -1 : 1;
    const std::optional<std::int64_t> span = parse_span(text.substr(1));
    if (!span) return {};
    return now + sign * *span;
}

// "1 hour ago", "5min ago", as journalctl and date take it.
std::optional<std::int64_t> parse_ago(std::string_view text, std::time_t now) {
    constexpr std::string_view ago = " ago";
    if (!text.ends_with(ago)) return {};
    const std::optional<std::int64_t> span = parse_span(text.substr(0, text.size() - ago.size()));
    if (!span) return {};
    return now - *span;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // Years are counted from 1 March here, so January and February belong to the year before, and
    // a leap day ends its year.
    year -= month <= 2;
    // This is floor division for negative years: year -1 falls in era -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    // This counts days from March. For 1970-01-01 the year becomes 1969 and the month index 10,
    // giving 306 days before it, and the final result is 0.
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

bool date_exists(int year, int month, int day) {
    static constexpr int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February allows the 29th here, and the leap test below refuses it in a common year.
    // 2026-02-30 already fails here.
    if (month < 1 || month > 12 || day < 1 || day > lengths[month - 1]) return false;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month != 2 || day < 29 || leap;
}

std::int64_t midnight(std::time_t now, int days_from_today, bool utc) {
    // This is floor division by a day: for now = -1 the day is -1, not 0, so midnight is -86400.
    if (utc) return (now / 86400 + (now % 86400 < 0 ? -1 : 0) + days_from_today) * 86400;
    std::tm parts = *std::localtime(&now);
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
    // mktime normalises a day beyond the month, so the 31st plus one becomes the 1st of the next
    // month. tm_isdst of -1 lets it decide whether summer time applies at that midnight.
    parts.tm_mday += days_from_today;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// "Z", "+05:30", "+0530" or "-04", as ISO 8601 writes a time's offset from UTC: the offset in seconds.
std::optional<std::int64_t> zone_offset(std::string_view text) {
    if (text == "Z" || text == "z") return 0;
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return {};
    const std::int64_t sign = text[0] == '-' ? -1 : 1;
    std::string digits(text.substr(1));
    // "+05:30" loses its colon and "+05" gains "00", so every accepted form reaches four digits,
    // here 0530 for 19800 seconds.
    if (digits.size() == 5 && digits[2] == ':') digits.erase(2, 1);
    if (digits.size() == 2) digits += "00";
    if (digits.size() != 4 || digits.find_first_not_of("0123456789") != std::string::npos) return {};
    const int hours = std::stoi(digits.substr(0, 2)), minutes = std::stoi(digits.substr(2));
    if (hours > 23 || minutes > 59) return {};
    return sign * (hours * 3600 + minutes * 60);
}

// "2025-W50", as stats --by week labels its rows: the start of that ISO 8601 week, Monday 00:00, local or UTC.
std::optional<std::int64_t> parse_week(std::string_view text, bool utc) {
    int year = 0, week = 0, used = -1;
    const std::string copy(text);
    // %n records how many characters were consumed. Requiring 8, and a text of exactly 8, refuses
    // "2025-W5" and anything trailing.
    if (std::sscanf(copy.c_str(), "%4d-W%2d%n", &year, &week, &used) != 2 || used != 8 || copy.size() != 8) return {};
    const std::int64_t january_4 = days_from_civil(year, 1, 4);  // always in week 1
    // (days % 7 + 10) % 7 is the number of days since Monday, because day 0 (1970-01-01) was a
    // Thursday and gives 3. Stepping back that far from January 4 finds the Monday of week 1.
    const std::int64_t monday = january_4 - (january_4 % 7 + 10) % 7 + std::int64_t{week - 1} * 7;
    const std::int64_t thursday = monday + 3;  // decides the week's year: a 53rd week only where there is one
    // A week 0, or a week 53 whose Thursday falls in the next year, does not exist and is refused.
    if (week < 1 || thursday < days_from_civil(year, 1, 1) || thursday >= days_from_civil(year + 1, 1, 1)) return {};
    if (utc) return monday * 86400;
    std::tm parts{};
    parts.tm_year = year - 1900;
    // The day is counted from January 4, so a Monday in late December of the year before gives a
    // day of 0 or less, which mktime carries back.
    parts.tm_mday = static_cast<int>(4 + monday - january_4);  // mktime carries it into the right month and year
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// Date and time forms, with the offset ISO 8601 may end them with; the whole text must match one of them. A bare
// time of day is on the day of `on_day`. Without an offset the time is local, or UTC with `utc`.
std::optional<std::int64_t> parse_calendar(std::string_view text, std::time_t on_day, bool utc) {
    const std::string copy(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = -1;
    auto leading = [&](const char *pattern, int fields, auto &...out) {
        used = -1;
        // `used` is reset for every pattern and set only when sscanf reaches the closing %n, which
        // is not counted among the fields. So a positive `used` marks where the whole pattern
        // ended.
        return std::sscanf(copy.c_str(), pattern, &out..., &used) == fields && used > 0;
    };
    // Longer forms are tried first, so a full date and time is never taken as a bare date followed
    // by leftover text. %*1[ T] takes a single space or T between date and time.
    const bool dated = leading("%4d-%2d-%2d%*1[ T]%2d:%2d:%2d%n", 6, year, month, day, hour, minute, second) ||
                       leading("%4d-%2d-%2d%*1[ T]%2d:%2d%n", 5, year, month, day, hour, minute) ||
                       leading("%4d-%2d-%2d%n", 3, year, month, day);
    if (!dated && !leading("%2d:%2d:%2d%n", 3, hour, minute, second) && !leading("%2d:%2d%n", 2, hour, minute)) {
        return {};
    }
    // A second of 60 is let through. Both the sum below and mktime carry it into the next minute.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return {};
    if (dated && !date_exists(year, month, day)) return {};  // 2026-02-30 is no day, not 2 March
    std::optional<std::int64_t> offset;
    if (static_cast<std::size_t>(used) < copy.size()) {
        offset = zone_offset(text.substr(static_cast<std::size_t>(used)));
        // A bare YYYY-MM-DD leaves `used` at 10, and an offset straight after a date with no time
        // is refused.
        if (!offset || (dated && used == 10)) return {};  // an offset belongs to a time of day
    } else if (utc) {
        offset = 0;
    }
    if (offset) {
        if (!dated) {
            // A bare time with an offset is placed on the UTC day of `on_day` and then moved by
            // the offset: 08:00+02:00 becomes 06:00 UTC.
            const std::int64_t day_start = midnight(on_day, 0, true);
            return day_start + hour * 3600 + minute * 60 + second - *offset;
        }
        return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - *offset;
    }
    // Without an offset, the fields go into the local calendar of `on_day`, which supplies the
    // date when none was given. mktime then settles summer time.
    std::tm parts = *std::localtime(&on_day);
    if (dated) {
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
    }
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

}  // namespace

type_range parse_priority(std::string_view text, const type_labels &labels) {
    // A name is looked up first as a type label, then as a syslog severity. An empty side of a
    // range takes `otherwise`, so "..error" starts at 0 and "notice.." ends at fatal_type.
    auto type = [&](std::string_view name, int otherwise) {
        if (name.empty()) return otherwise;
        int found = labels.type_of(name);
        if (found < 0) found = type_of_severity_name(name);
        if (found < 0) {
            std::string severities;
            for (std::string_view severity : syslog_severity_names) {
                severities += (severities.empty() ? "" : ", ") + std::string(severity);
            }
            throw std::invalid_argument("--priority: '" + std::string(name) + "' is neither a type " +
                                        labels.accepted() + " nor a syslog severity (" + severities + ")");
        }
        return found;
    };
    const std::size_t dots = text.find("..");
    // A single name selects that type and every higher one, up to fatal_type.
    if (dots == std::string_view::npos) return {type(text, 0), fatal_type};
    const std::string_view from = text.substr(0, dots), to = text.substr(dots + 2);
    type_range range{type(from, 0), type(to, fatal_type)};
    // Syslog severities count the other way (0 is emerg): journalctl's emerg..err is err and worse.
    const auto severity = [&](std::string_view name) { return labels.type_of(name) < 0; };
    // A backward range is turned round only when one of its sides is not a type label. A backward
    // range of two labels is refused below.
    if (range.lowest > range.highest && (severity(from) || severity(to))) std::swap(range.lowest, range.highest);
    if (range.lowest > range.highest) {
        throw std::invalid_argument("--priority: the range '" + std::string(text) + "' is empty: write the lower "
                                    "type first, as in notice..error");
    }
    return range;
}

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
        // With applications listed, a number the catalog does not hold fails the filter, and so
        // does every number when there is no catalog.
        const std::optional<catalog_match> owner = catalog ? catalog->lookup(number) : std::nullopt;
        return owner && std::find(apps.begin(), apps.end(), owner->app) != apps.end();
    };
    // A criterion that is not set passes: an empty list, no priority, no since or until, no grep.
    // Both time bounds are inclusive. Because the tests are joined with &&, the grep, which builds
    // and decodes the message, runs only for records that passed every other test.
    return listed(types, int{record.entry_type}) && in_priority(record.entry_type) &&
           listed(numbers, record.error_number) && of_listed_app(record.error_number) &&
           (!since || record.entry_time >= *since) && (!until || record.entry_time <= *until) &&
           (!grep || found(record));
}

bool record_filter::keeps(const kept_record &entry) const {
    try {
        return matches(entry.record);
    } catch (const match_limit_error &e) {
        // The limit error is thrown again with the record's slot in front, so the message names
        // the record that hit it.
        throw match_limit_error("slot " + std::to_string(entry.slot) + ": " + e.what());
    }
}

std::string message_utf8(const store::log_record &record, const std::shared_ptr<const platform::text_decoder> &decoder) {
    const std::string text = message_text(record);
    return decoder ? decoder->to_utf8(text) : text;
}

std::string message_text(const store::log_record &record) {
    std::string text;
    // No more than line_slots lines are read, whatever line_count claims.
    for (int i = 0; i < std::min<int>(record.line_count, store::line_slots); ++i) {
        if (i > 0) text += '\n';
        text += record.line(i);
    }
    return text;
}

std::vector<kept_record> select(std::vector<kept_record> records, const record_filter &filter,
                                std::optional<std::size_t> last) {
    // Filtering comes before the cut, so `last` counts matches: with last = 2 and five matches,
    // the first three matches are dropped. A `last` of 0 keeps nothing, and one at or above the
    // count keeps all.
    std::erase_if(records, [&](const kept_record &entry) { return !filter.keeps(entry); });
    if (last && *last < records.size()) {
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(*last));
    }
    return records;
}

std::optional<std::int64_t> parse_time(std::string_view text, std::time_t now, bool utc) {
    if (text.empty()) return {};
    if (text == "now") return now;
    static constexpr std::pair<std::string_view, int> days[] = {{"today", 0}, {"yesterday", -1}, {"tomorrow", 1}};
    for (const auto &[word, offset] : days) {
        if (!text.starts_with(word)) continue;
        const std::int64_t start = midnight(now, offset, utc);
        if (text.size() == word.size()) return start;
        // "today 14:30" takes the text after the word and its space. "todayx" fails the check
        // below, since the character after the word is not a space.
        const std::string_view time_of_day = text.substr(word.size() + 1);
        if (text[word.size()] != ' ' || time_of_day.empty() || time_of_day.front() < '0' ||
            time_of_day.front() > '9' || time_of_day.find('-') != std::string_view::npos) {
            return {};  // a time of day only, no date and no second space
        }
        // Noon of that day, so that the time of day lands on it whatever the clock change of that day.
        return parse_calendar(time_of_day, static_cast<std::time_t>(start + 12 * 3600), utc);
    }
    if (text.ends_with(" ago")) return parse_ago(text, now);
    // '@' is followed by seconds since the epoch; from_chars also reads a leading minus, so times
    // before 1970 work.
    if (text.front() == '@') return parse_integer(text.substr(1));
    // " ago" is tested before this, so "-15m" can only be a signed offset here.
    if (text.front() == '-' || text.front() == '+') return parse_offset(text, now);
    // A week label is tried before the general forms, and text that is neither falls to
    // parse_calendar, which returns nothing for any other shape.
    if (const std::optional<std::int64_t> week = parse_week(text, utc)) return week;
    return parse_calendar(text, now, utc);
}

}  // namespace zephlog::tools
