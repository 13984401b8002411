#include "output/syslog.h"

#include "output/calendar.h"
#include "output/text.h"
#include "output/types.h"
#include "platform/tool_services.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace zephlog::tools {
namespace {

constexpr int warning_severity = 4;

constexpr std::array<std::string_view, 24> facility_names{
    "kern",  "user",   "mail",   "daemon", "auth",   "syslog", "lpr",    "news",
    "uucp",  "cron",   "authpriv", "ftp",  "ntp",    "audit",  "alert",  "clock",
    "local0", "local1", "local2", "local3", "local4", "local5", "local6", "local7"};

// HOSTNAME is 1 to 255 printable US-ASCII characters without spaces.
std::string header_field(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 255)) out += c > ' ' && c < 0x7F ? c : '-';
    return out.empty() ? "-" : out;
}

constexpr std::string_view own_app_name = "zephlog";

std::string message_header(int severity, std::int64_t time, std::string_view app, std::string_view msgid,
                           const syslog_settings &settings) {
    static const std::string local_host = platform::host_name();
    const std::string host = header_field(settings.hostname.empty() ? local_host : settings.hostname);
    // Appended piece by piece: "<" + std::string makes g++ 12 at -O3 warn of overlapping copies (-Wrestrict)
    // that cannot happen.
    std::string header(1, '<');
    header += std::to_string(settings.facility * 8 + severity);
    header += ">1 ";
    header += iso_time(static_cast<std::time_t>(time));
    header += ' ';
    header += host;
    header += ' ';
    header += app;
    header += " - ";
    header += msgid;
    header += " - ";
    return header;
}

}  // namespace

int syslog_severity(int entry_type) { return look_of(entry_type).syslog_severity; }

int type_of_severity_name(std::string_view name) {
    std::string lower(name);  // in any case, as the types' names: EMERG as emerg
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto found = std::find(syslog_severity_names.begin(), syslog_severity_names.end(), lower);
    if (found == syslog_severity_names.end()) return -1;
    const int severity = static_cast<int>(found - syslog_severity_names.begin());
    for (int type = 0; type < type_count - 1; ++type) {
        if (syslog_severity(type) <= severity) return type;
    }
    return type_count - 1;
}

int syslog_facility(std::string_view text) {
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size()) return number >= 0 && number <= 23 ? number : -1;
    for (std::size_t i = 0; i < facility_names.size(); ++i) {
        if (facility_names[i] == text) return static_cast<int>(i);
    }
    return -1;
}

std::string format_syslog(const kept_record &entry, const syslog_settings &settings, const number_catalog *catalog) {
    const store::log_record &record = entry.record;
    char msgid[8];
    std::snprintf(msgid, sizeof msgid, "%05u", unsigned{record.error_number});
    const std::optional<catalog_match> owner = catalog ? catalog->lookup(record.error_number) : std::nullopt;
    std::string out = message_header(syslog_severity(record.entry_type), record.entry_time,
                                     owner ? std::string_view(owner->app) : own_app_name, msgid, settings);
    const int lines = std::min<int>(record.line_count, store::line_slots);
    for (int i = 0; i < lines; ++i) {
        if (i > 0) out += syslog_line_separator;
        out += printable(record.line(i));
    }
    return out;
}

std::string syslog_notice(const std::string &text, std::time_t now, const syslog_settings &settings) {
    return message_header(warning_severity, now, own_app_name, "LOST", settings) + printable(text);
}

}  // namespace zephlog::tools
