// The entry prefix: the date, time, number and type label of an entry, laid out by the application's template.
#pragma once

#include "compose/expand.h"
#include "entry_type.h"
#include "platform/services.h"
#include "zephlog.h"
#include "zephlog_strings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephlog {

// The nine strings of the application's module, loaded at every call. Each buffer size includes the NUL.
struct prefix_strings {
    static constexpr unsigned first_id = ZEPHLOG_ID_PREFIX_TEMPLATE;  // the markers and the six labels follow in order
    static_assert(ZEPHLOG_ID_TYPE_LABEL_5 == ZEPHLOG_ID_PREFIX_TEMPLATE + 8);

    std::array<char, 80> prefix_template{};
    std::array<char, 20> am_marker{};
    std::array<char, 20> pm_marker{};
    std::array<std::array<char, 20>, type_count> type_labels{};
};

prefix_strings load_prefix_strings(platform::module_handle module);

// The nine inserts of the template, in insert order: year, month, day, hour (1 to 12), minute, second, half-day
// marker, number, type label.
class prefix_fields {
public:
    static constexpr std::size_t count = 9;

    // `entry_type` must lie in 0..5.
    prefix_fields(const prefix_strings &strings, int entry_type, std::uint16_t error_number,
                  const platform::local_time &time);

    std::array<std::string_view, count> inserts() const;

private:
    static constexpr std::size_t longest = 9;  // the type label

    void set(std::size_t field, std::string_view text);

    std::array<std::array<char, longest>, count> text_{};
    std::array<std::uint8_t, count> length_{};
};

// Expands the template with the fields into `prefix`, cut to what a line can show; empty for an empty template.
// Throws expansion_error when the expansion fails or gives nothing.
void expand_prefix(const prefix_strings &strings, const prefix_fields &fields, prefix_text &prefix);

// The length of every prefix that the strings give, found once by the expander. Each field has the same length
// at every time, for every type and number, except the half-day marker: so two expansions, one with the
// morning's marker and one with the afternoon's, tell the length (or the failure) of all of them. A stored entry
// needs no more of its prefix than that, which bounds its message.
class prefix_lengths {
public:
    explicit prefix_lengths(const prefix_strings &strings);

    // The prefix's length at `hour` (0..23). Throws expansion_error where expand_prefix would.
    std::size_t at(int hour) const;

private:
    std::array<std::optional<std::size_t>, 2> lengths_;  // morning, afternoon; nothing when the expansion fails
};

}  // namespace zephlog
