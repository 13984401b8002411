/*
 * Builds an entry's prefix from the strings of the application's module. load_prefix_strings
 * fetches all nine strings in one batch request, prefix_fields formats one entry's date, time,
 * number and type label into fixed buffers, and expand_prefix lays them out with the template
 * through expand_template. prefix_lengths runs the same expansion once per half-day so a stored
 * entry can learn its prefix length without building the prefix.
 */
#include "compose/prefix.h"

#include "compose/expand.h"

#include "zephlog.h"

#include <algorithm>

namespace zephlog {
namespace {

// "%02d" for the values 0..99 that the time fields take.
std::array<char, 2> two_digits(int value) {
    // The tens digit is also taken mod 10, so a value above 99 still gives two digits: 7 gives
    // "07", 123 gives "23".
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// "%05u": at least five digits; a 16-bit number never needs more.
std::array<char, 5> five_digits(unsigned value) {
    std::array<char, 5> digits{};
    // Fills from the right and keeps leading zeros: 42 gives "00042", 65535 gives "65535".
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, value /= 10) *it = static_cast<char>('0' + value % 10);
    return digits;
}

std::string_view view(const std::array<char, 2> &digits) { return {digits.data(), digits.size()}; }

std::string_view c_string(std::span<const char> buffer) {
    // With no NUL in the buffer, find returns end and the whole buffer is the string.
    return {buffer.data(), static_cast<std::size_t>(std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin())};
}

}  // namespace

prefix_strings load_prefix_strings(platform::module_handle module) {
    prefix_strings strings;
    // The slots follow the ids: template, morning marker, afternoon marker, then the label of type
    // n at first_id + 3 + n.
    std::array<platform::string_request, 3 + type_count> requests{{
        {prefix_strings::first_id, strings.prefix_template},
        {prefix_strings::first_id + 1, strings.am_marker},
        {prefix_strings::first_id + 2, strings.pm_marker},
    }};
    for (int type = 0; type < type_count; ++type) {
        requests[3 + type] = {prefix_strings::first_id + 3 + type, strings.type_labels[type]};
    }
    platform::load_strings(module, requests);
    return strings;
}

prefix_fields::prefix_fields(const prefix_strings &strings, int entry_type, std::uint16_t error_number,
                             const platform::local_time &time) {
    // Hour 0 gives 12, 12 gives 12, 13 gives 1.
    const int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
    const std::string_view marker = c_string(time.hour < 12 ? strings.am_marker : strings.pm_marker);
    const auto number = five_digits(error_number);

    set(0, view(two_digits(time.year % 100)));
    set(1, view(two_digits(time.month)));
    set(2, view(two_digits(time.day)));
    set(3, view(two_digits(hour12)));
    set(4, view(two_digits(time.minute)));
    set(5, view(two_digits(time.second)));
    set(6, marker.substr(0, 1));                                    // "%1.1s"
    set(7, {number.data(), number.size()});                         // "%05u"
    const std::string_view label = c_string(strings.type_labels[entry_type]).substr(0, longest);
    set(8, label);                                                  // "%-9.9s": cut, then filled with spaces
    // Padding the label to nine characters keeps this field's length the same for every type,
    // which prefix_lengths relies on.
    std::fill(text_[8].begin() + label.size(), text_[8].end(), ' ');
    length_[8] = longest;
}

void prefix_fields::set(std::size_t field, std::string_view text) {
    std::copy(text.begin(), text.end(), text_[field].begin());
    length_[field] = static_cast<std::uint8_t>(text.size());
}

std::array<std::string_view, prefix_fields::count> prefix_fields::inserts() const {
    std::array<std::string_view, count> views;
    for (std::size_t field = 0; field < count; ++field) views[field] = {text_[field].data(), length_[field]};
    return views;
}

namespace {

bool try_expand_prefix(const prefix_strings &strings, const prefix_fields &fields, prefix_text &prefix) {
    const std::string_view tmpl = c_string(strings.prefix_template);
    prefix.clear();
    // An empty template succeeds with an empty prefix and never reaches the expander.
    if (tmpl.empty()) return true;
    const auto inserts = fields.inserts();
    return expand_template(tmpl, inserts, prefix);
}

}  // namespace

void expand_prefix(const prefix_strings &strings, const prefix_fields &fields, prefix_text &prefix) {
    if (!try_expand_prefix(strings, fields, prefix)) throw expansion_error();
}

prefix_lengths::prefix_lengths(const prefix_strings &strings) {
    for (std::size_t half = 0; half < lengths_.size(); ++half) {
        // Hour 0 picks the morning marker and hour 12 the afternoon one; type 0 and number 0 stand
        // for all others.
        const platform::local_time time{2000, 1, 1, static_cast<int>(half) * 12, 0, 0};
        prefix_text prefix;
        // A failed expansion leaves this half empty, so at() throws for its hours.
        if (try_expand_prefix(strings, prefix_fields(strings, 0, 0, time), prefix)) {
            lengths_[half] = prefix.view().size();
        }
    }
}

std::size_t prefix_lengths::at(int hour) const {
    const std::optional<std::size_t> &length = lengths_[hour < 12 ? 0 : 1];
    if (!length) throw expansion_error();
    return *length;
}

}  // namespace zephlog
