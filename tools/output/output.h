// How records are shown: text for people, JSON lines for programs, RFC 5424 messages for collectors. Every format
// is one value of output_format, and format_record() is the one place that picks the form of a record.
#pragma once

#include "output/syslog.h"
#include "model/types.h"
#include "platform/tool_services.h"
#include "model/log_image.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephlog::tools {

// text: the local date and time; short_iso: ISO 8601 date and time with the UTC offset; cat: the lines only;
// json: one object per record; syslog: one RFC 5424 message per record (output/syslog.h); openmetrics: not
// records but the figures of stats, as Prometheus reads them (output/openmetrics.h).
enum class output_format { text, short_iso, cat, json, syslog, openmetrics };

// The names --output takes, in the order the help lists them.
inline const std::vector<std::pair<std::string, output_format>> output_format_names{
    {"text", output_format::text}, {"short-iso", output_format::short_iso}, {"cat", output_format::cat},
    {"json", output_format::json}, {"syslog", output_format::syslog}, {"openmetrics", output_format::openmetrics}};

struct output_style {
    output_format format = output_format::text;
    bool utc = false;     // times in UTC instead of local time (not in syslog messages: those are local)
    bool colour = false;  // the type's colour (ANSI escapes) around each text record
    // The code page the lines are in (--encoding); none: they are taken as UTF-8.
    std::shared_ptr<const platform::text_decoder> decoder = nullptr;
    syslog_settings syslog = {};  // for the syslog format
    // The number catalog, which adds the application (a SOURCE column, "app" and "explanation" in JSON, the
    // syslog APP-NAME); none: the output is as it always was.
    std::shared_ptr<const number_catalog> catalog = nullptr;
    bool explain = false;  // the text forms show the catalog's explanation under an entry
};

// A record's time is stored as a signed 32-bit number; -1 is what a 32-bit clock gives when it cannot tell the
// time (past 2038), so it is shown as such instead of as the last second of 1969.
inline constexpr std::int32_t unknown_time = -1;

// The earliest and the latest known time of `records`, whatever their order (clocks are set back now and then);
// nothing when no time is known.
struct time_range {
    std::int64_t first = 0, last = 0;
};
std::optional<time_range> known_times(const std::vector<kept_record> &records);

// "2026-12-11 08:31:05 00042 2 WARNING   first line", further lines below the first, aligned with it. With a
// catalog the application follows the type name, padded to the catalog's longest name ("-" for a number no
// application owns), and with `explain` the explanation follows the lines as "-- explanation", aligned with them.
// Control characters (C0, DEL, C1), bidirectional overrides and bytes that are not UTF-8 are shown as \xHH so
// that a line cannot drive the terminal or reorder what it shows.
std::string format_text(const kept_record &entry, const type_labels &labels, const output_style &style = {});

// One JSON object on one line: time (epoch seconds), iso (local time, or UTC, with its offset; null for an unknown
// time), slot, type, type_name (when the type has a name), number, with a catalog app and explanation (null when
// it has none), lines. Lines are UTF-8: bytes that are not are
// replaced by U+FFFD and the record then also carries lines_hex, each line's exact bytes in hexadecimal.
std::string format_json(const kept_record &entry, const type_labels &labels, const output_style &style = {});

// Line `i` of `record` in UTF-8 as far as its code page (style.decoder) allows; bytes it does not define stay as
// they were.
std::string shown_line(const store::log_record &record, int i, const output_style &style);

// The record in the style's format.
std::string format_record(const kept_record &entry, const type_labels &labels, const output_style &style);

}  // namespace zephlog::tools
