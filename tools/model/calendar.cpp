#include "model/calendar.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace zephlog::tools {
namespace {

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

// The local calendar of `time`; false where the system has none for it. Unlike localtime(), localtime_r() does not
// look at the system's zone file again at each call, which a follower printing thousands of records a second
// would pay for each of them.
bool local_calendar(std::time_t time, std::tm &parts) {
#ifdef _WIN32
    return localtime_s(&parts, &time) == 0;
#else
    return localtime_r(&time, &parts) != nullptr;
#endif
}

// The offset of local time from UTC at `time`, in seconds, from the two calendars (strftime's %z is not the
// offset everywhere: Microsoft's runtime gives the zone's name). Before 1970, where that runtime has no local
// time, the offset of 1970 stands in.
long utc_offset(std::time_t time) {
    std::tm local{};
    if (!local_calendar(time, local)) return time < 0 ? utc_offset(0) : 0;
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
    if (std::tm local{}; !utc && local_calendar(time, local)) return local;
    return utc_calendar(static_cast<std::int64_t>(time) + (utc ? 0 : utc_offset(time)));
}

}  // namespace

// ISO 8601 wants the offset as +hh:mm.
std::string iso_time(std::time_t time, bool utc) {
    const long offset = utc ? 0 : utc_offset(time);
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
    return local_time_text(time, "%Y-%m-%dT%H:%M:%S", utc) + zone;
}

std::string local_time_text(std::time_t time, const char *pattern, bool utc) {
    const std::tm parts = calendar(time, utc);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, with_iso_week(pattern, parts).c_str(), &parts);
    return {text, length};
}

}  // namespace zephlog::tools
