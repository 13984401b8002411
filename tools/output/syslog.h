// Records as RFC 5424 syslog messages, for collectors such as rsyslog and syslog-ng.
//
//   <PRI>1 TIMESTAMP HOSTNAME APP-NAME - MSGID - MSG
//
// PRI is facility * 8 + severity, the severity taken from the entry type (model/types.h): 6 info for INFO up to
// 1 alert for FATAL, and for a type outside the range that of the highest stored type, as which the library
// stores it.
//
// APP-NAME is zephlog, or with a number catalog the application that owns the entry's number.
// TIMESTAMP is the entry's own time, local, in RFC 3339 with its offset; MSGID the five-digit error number; PROCID
// and STRUCTURED-DATA are nil ("-"). MSG is the entry's lines joined by " | ", printable UTF-8: control characters
// (the TAB too) and bytes that are not UTF-8 appear as \xHH, as in the text output, and a backslash as \\. The
// message carries a UTF-8 byte-order mark only when asked to (RFC 5424 makes it optional, and several collectors
// show it as part of the text).
#pragma once

#include "model/catalog.h"
#include "model/log_image.h"
#include "platform/tool_services.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace zephlog::tools {

inline constexpr std::string_view syslog_line_separator = " | ";
inline constexpr int syslog_default_facility = 1;  // user

struct syslog_settings {
    int facility = syslog_default_facility;  // 0..23
    std::string hostname;                   // empty: this machine's name
    bool bom = false;                       // a byte-order mark before MSG
    // The code page the lines were logged in, read into UTF-8 for MSG; none: the bytes are taken as UTF-8.
    std::shared_ptr<const platform::text_decoder> decoder = nullptr;
};

// The facility that `text` names: a number 0..23 or a name as in syslog.conf (user, daemon, local0, ...).
// -1 when it names none.
int syslog_facility(std::string_view text);

// `catalog` names the APP-NAME; none: zephlog.
std::string format_syslog(const kept_record &entry, const syslog_settings &settings,
                          const number_catalog *catalog = nullptr);

// A message of zephlog's own (MSGID "LOST", severity warning), such as the notice that entries were lost.
std::string syslog_notice(const std::string &text, std::time_t now, const syslog_settings &settings);

}  // namespace zephlog::tools
