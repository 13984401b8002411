// Which records to show.
#pragma once

#include "model/catalog.h"
#include "model/grep.h"
#include "model/log_image.h"
#include "model/types.h"
#include "platform/tool_services.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zephlog::tools {

// Types from `lowest` to `highest`, both included; a higher type is a worse one.
struct type_range {
    int lowest = 0;
    int highest = fatal_type;
};

// A threshold or a range of types, as journalctl's --priority takes it: "3" or "error" is error and worse,
// "notice..error" or "1..3" a range (either end may be left out). Types are numbers 0..5 or names of `labels`
// (any case, a prefix of one name). Throws std::invalid_argument saying what is wrong.
type_range parse_priority(std::string_view text, const type_labels &labels);

struct record_filter {
    std::vector<int> types;             // empty: every type
    std::optional<type_range> priority;
    std::shared_ptr<const line_pattern> grep;  // on the message lines
    std::vector<std::uint16_t> numbers;  // empty: every number
    std::optional<std::int64_t> since;  // seconds since 1970, inclusive
    std::optional<std::int64_t> until;  // inclusive
    // The code page of the lines (--encoding), which --grep searches in UTF-8; none: they are taken as UTF-8.
    std::shared_ptr<const platform::text_decoder> decoder = nullptr;
    std::vector<std::string> apps;  // empty: every application; else those of `catalog` that own the number
    std::shared_ptr<const number_catalog> catalog = nullptr;

    bool matches(const store::log_record &record) const;
    // matches() for a kept record; a --grep search cut short (match_limit_error) names the record's slot.
    bool keeps(const kept_record &entry) const;
};

// The record's message lines joined by line feeds, as --grep searches them.
std::string message_text(const store::log_record &record);

// message_text() in UTF-8, from the code page `decoder` names; none: the bytes as they are.
std::string message_utf8(const store::log_record &record, const std::shared_ptr<const platform::text_decoder> &decoder);

// The records that pass `filter`, oldest first, then only the last `last` of them when given.
std::vector<kept_record> select(std::vector<kept_record> records, const record_filter &filter,
                                std::optional<std::size_t> last);

// A point in time as people write it, and as the command prints it: "2026-12-11 08:30[:05]" (or with a T),
// "2026-12-11", "08:30[:05]" (today), each time of day optionally followed by its offset from UTC as ISO 8601
// writes it ("Z", "+05:30", "-0400"); "today", "yesterday", "tomorrow" (each alone or followed by a time of day,
// as in "yesterday 08:00"), "now", "-15m" / "+2h" (s, m, h, d from now), "1 hour ago" / "90 minutes ago" (seconds,
// minutes, hours, days, weeks), "@1765441800". Times without an offset are local, or UTC with `utc`. Returns
// nothing when `text` is none of these or names a day that does not exist (2026-02-30).
std::optional<std::int64_t> parse_time(std::string_view text, std::time_t now, bool utc = false);

// The forms parse_time() accepts, for help and error messages.
inline constexpr const char *time_forms =
    "'2026-12-11 08:30[:05]', '2026-12-11', '08:30' (today), each time also as the command prints it, with a T and "
    "an offset ('2026-12-11T08:30:05+01:00', 'Z'); 'today', 'yesterday', 'tomorrow' (also with a time: "
    "'yesterday 08:00'), 'now', '-15m', '+2h' or '-2h30m' (s, m or min, h, d, w from now), '1 hour ago' (seconds, "
    "minutes, hours, days, weeks), '5min ago', '2026-W50' (a week's start), '@1765441800' (seconds since 1970)";

}  // namespace zephlog::tools
