#include "output/syslog.h"

#include "model/calendar.h"
#include "model/text.h"
#include "model/types.h"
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

// MSG: printable UTF-8 as in the text output (controls and bytes that are not UTF-8 as \xHH), and also the TAB,
// which printable() keeps for terminals, as \x09, and a backslash as \\: every backslash at the collector then
// begins an escape, and "\t" typed by a program stays apart from a real TAB.
std::string message_text(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\t') escaped += "\\x09";
        else escaped += c;
    }
    return printable(escaped);
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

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
    if (settings.bom) header += byte_order_mark;
    return header;
}

}  // namespace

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
        const std::string_view line = record.line(i);
        out += message_text(settings.decoder ? settings.decoder->to_utf8(line) : std::string(line));
    }
    return out;
}

std::string syslog_notice(const std::string &text, std::time_t now, const syslog_settings &settings) {
    return message_header(warning_severity, now, own_app_name, "LOST", settings) + message_text(text);
}

}  // namespace zephlog::tools
