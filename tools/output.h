// How records are shown: text for people, JSON lines for programs.
#pragma once

#include "log_image.h"
#include "platform/tool_services.h"

#include <array>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace zephlog::tools {

// Names for the entry types 0 to 5. The log stores only the number; the names an application gave its types
// live in its own string table, so the reader takes them from the user or uses this default set.
inline constexpr std::array<const char *, 6> default_type_names{"INFO", "NOTICE", "WARNING", "ERROR", "SEVERE",
                                                                "FATAL"};

struct type_labels {
    std::array<std::string, 6> names{default_type_names[0], default_type_names[1], default_type_names[2],
                                     default_type_names[3], default_type_names[4], default_type_names[5]};

    // The name of `type`, empty when it has none.
    std::string_view name(int type) const;
    // The type that `text` names: a number 0..5, or a label or a prefix of just one label, in any case. -1 when
    // it names none.
    int type_of(std::string_view text) const;
    // What type_of() takes, for error messages: "0..5 or INFO, NOTICE, ... (any case, a unique prefix)".
    std::string accepted() const;
};

// text: the local date and time; short_iso: ISO 8601 date and time with the UTC offset; cat: the lines only;
// json: one object per record.
enum class output_format { text, short_iso, cat, json };

struct output_style {
    output_format format = output_format::text;
    bool utc = false;     // times in UTC instead of local time
    bool colour = false;  // the type's colour (ANSI escapes) around each text record
    // The code page the lines are in (--encoding); none: they are taken as UTF-8.
    std::shared_ptr<const platform::text_decoder> decoder = nullptr;
};

// A record's time is stored as a signed 32-bit number; -1 is what a 32-bit clock gives when it cannot tell the
// time (past 2038), so it is shown as such instead of as the last second of 1969.
inline constexpr std::int32_t unknown_time = -1;

// "2026-12-11 08:31:05 00042 2 WARNING   first line", further lines below the first, aligned with it.
// Control characters (C0, DEL, C1), bidirectional overrides and bytes that are not UTF-8 are shown as \xHH so
// that a line cannot drive the terminal or reorder what it shows.
std::string format_text(const kept_record &entry, const type_labels &labels, const output_style &style = {});

// One JSON object on one line: time (epoch seconds), iso (local time, or UTC, with its offset; null for an unknown
// time), slot, type, type_name (when the type has a name), number, lines. Lines are UTF-8: bytes that are not are
// replaced by U+FFFD and the record then also carries lines_hex, each line's exact bytes in hexadecimal.
std::string format_json(const kept_record &entry, const type_labels &labels, const output_style &style = {});

std::string format_record(const kept_record &entry, const type_labels &labels, const output_style &style);

// Line `i` of `record` in UTF-8 as far as its code page (style.decoder) allows; bytes it does not define stay as
// they were.
std::string shown_line(const store::log_record &record, int i, const output_style &style);

// A line as it may reach a terminal: valid UTF-8 as it is, but every control, bidirectional override and byte
// that is not UTF-8 as \xHH.
std::string printable(std::string_view line);

// The length of the valid UTF-8 sequence that starts `text`; 0 when it starts with a byte that begins none.
std::size_t utf8_sequence_length(std::string_view text);

// `time` in local time (or UTC) with strftime's `pattern`.
std::string local_time_text(std::time_t time, const char *pattern, bool utc = false);

// `time` as ISO 8601 with the offset as +hh:mm.
std::string iso_time(std::time_t time, bool utc = false);

}  // namespace zephlog::tools
