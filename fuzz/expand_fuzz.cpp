// Any template against the nine fields: the expander must neither crash nor read past them, and the prefix's
// fixed buffer must keep exactly the first characters of the full expansion; the prefix lengths worked out once
// must be those of the full expansion at any hour.
#include "compose/expand.h"
#include "compose/prefix.h"
#include "fuzz_check.h"
#include "samples.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// The length of the prefix of `strings` at `hour`, by the full expansion or by prefix_lengths; nothing on failure.
template <typename Length>
std::optional<std::size_t> length_or_failure(Length length) {
    try {
        return length();
    } catch (const zephlog::expansion_error &) {
        return std::nullopt;
    }
}

void check_lengths(std::string_view tmpl) {
    zephlog::prefix_strings strings;
    std::copy_n(tmpl.begin(), std::min(tmpl.size(), strings.prefix_template.size() - 1), strings.prefix_template.begin());
    strings.am_marker[0] = 'A';  // the afternoon's marker is empty
    const zephlog::prefix_lengths lengths(strings);
    for (const int hour : {0, 11, 12, 23}) {
        const zephlog::platform::local_time time{2026, 12, 11, hour, 38, 26};
        const auto expanded = length_or_failure([&] {
            zephlog::prefix_text prefix;
            zephlog::expand_prefix(strings, zephlog::prefix_fields(strings, hour % 6, 42, time), prefix);
            return prefix.view().size();
        });
        FUZZ_CHECK(length_or_failure([&] { return lengths.at(hour); }) == expanded);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto &fields = zephlog::test::sample_fields;
    const std::string_view tmpl(reinterpret_cast<const char *>(data), size);
    std::string out;
    const bool expanded = zephlog::expand_inserts(tmpl, fields, out);
    FUZZ_CHECK(!expanded || !out.empty());  // a success has output
    zephlog::prefix_text prefix;
    FUZZ_CHECK(zephlog::expand_inserts(tmpl, fields, prefix) == expanded);
    FUZZ_CHECK(!expanded || prefix.view() == std::string_view(out).substr(0, zephlog::prefix_text::capacity));
    check_lengths(tmpl);
    return 0;
}
