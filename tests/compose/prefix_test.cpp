// The nine prefix fields and the expansion of the template.
#include "compose/prefix.h"

#include "zephlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <utility>
#include <string>

namespace {

using zephlog::prefix_fields;
using zephlog::prefix_strings;
using zephlog::platform::local_time;

// Copies at most N - 1 characters and never writes the last byte; a shorter text is zero-padded up
// to N - 1 by strncpy, and a longer one is cut.
template <std::size_t N>
void put(std::array<char, N> &buffer, const char *text) {
    std::strncpy(buffer.data(), text, N - 1);
}

prefix_strings strings_with(const char *tmpl, const char *am = "A", const char *pm = "P") {
    prefix_strings strings;
    put(strings.prefix_template, tmpl);
    put(strings.am_marker, am);
    put(strings.pm_marker, pm);
    // The labels probe the ninth field's width: index 3 is longer than nine characters and index 4
    // is empty, which the cut and all-spaces cases below rely on.
    const char *labels[] = {"INFO", "WARNING", "ERROR", "A-LONG-LABEL", "", "FATAL"};
    for (int type = 0; type < zephlog::type_count; ++type) put(strings.type_labels[type], labels[type]);
    return strings;
}

// All nine fields, separated so that each one's exact text shows.
constexpr const char *all_fields = "%1|%2|%3|%4|%5|%6|%7|%8|%9|";

// Runs both steps in order: prefix_fields formats the nine fields, then expand_prefix puts them
// into the template; an expansion_error from either reaches the caller.
std::string prefix_of(const prefix_strings &strings, int type, std::uint16_t number, const local_time &time) {
    zephlog::prefix_text prefix;
    zephlog::expand_prefix(strings, prefix_fields(strings, type, number, time), prefix);
    return std::string(prefix.view());
}

struct field_case {
    const char *name;
    local_time time;
    int type;
    std::uint16_t number;
    const char *am;
    const char *expected;
};

TEST(PrefixFields, FormatsEveryField) {
    // Worked cases: hour 0 shows "12" with the AM marker, hour 13 shows "01" with PM, number 42 is
    // zero-padded to "00042", and the ninth field is always nine columns.
    const field_case cases[] = {
        {"midnight shows 12 with the AM marker", {2010, 1, 2, 0, 5, 9}, 0, 42, "A", "10|01|02|12|05|09|A|00042|INFO     |"},
        {"noon shows 12 with the PM marker", {2026, 12, 31, 12, 0, 0}, 1, 0, "A", "26|12|31|12|00|00|P|00000|WARNING  |"},
        {"13h shows 01", {1999, 7, 4, 13, 59, 60}, 2, 65535, "A", "99|07|04|01|59|60|P|65535|ERROR    |"},
        {"23h shows 11", {2000, 2, 29, 23, 1, 1}, 2, 7, "A", "00|02|29|11|01|01|P|00007|ERROR    |"},
        {"a label over nine characters is cut", {2038, 1, 19, 3, 14, 7}, 3, 1, "A", "38|01|19|03|14|07|A|00001|A-LONG-LA|"},
        {"an empty label is nine spaces", {2038, 1, 19, 3, 14, 7}, 4, 1, "A", "38|01|19|03|14|07|A|00001|         |"},
        {"only the marker's first character shows", {2038, 1, 19, 3, 14, 7}, 0, 1, "Morning", "38|01|19|03|14|07|M|00001|INFO     |"},
        {"an empty marker shows nothing", {2038, 1, 19, 3, 14, 7}, 0, 1, "", "38|01|19|03|14|07||00001|INFO     |"},
    };
    for (const field_case &c : cases) {
        // Strings are built per case because the AM marker varies; the case name is streamed so a
        // failure says which one.
        EXPECT_EQ(prefix_of(strings_with(all_fields, c.am), c.type, c.number, c.time), c.expected) << c.name;
    }
}

TEST(PrefixExpansion, UsesOnlyTheInsertsTheTemplateNames) {
    const local_time time{2026, 12, 11, 7, 38, 26};
    // A field may repeat, and fields the template does not name add nothing.
    EXPECT_EQ(prefix_of(strings_with("[%8] %8 %9: "), 2, 42, time), "[00042] 00042 ERROR    : ");
    EXPECT_EQ(prefix_of(strings_with("no inserts "), 2, 42, time), "no inserts ");
}

TEST(PrefixExpansion, EmptyTemplateGivesEmptyPrefix) {
    // An empty template gives an empty prefix, while "%0 never shown" below also expands to
    // nothing yet throws.
    EXPECT_EQ(prefix_of(strings_with(""), 0, 1, {2026, 1, 1, 0, 0, 0}), "");
}

TEST(PrefixExpansion, FailureThrowsWithOutOfMemoryCode) {
    // An insert beyond the nine fields, a lone '%', and a template that expands to nothing.
    for (const char *tmpl : {"%10", "x%", "%0 never shown"}) {
        try {
            prefix_of(strings_with(tmpl), 0, 1, {2026, 1, 1, 0, 0, 0});
            ADD_FAILURE() << "no exception for " << tmpl;
        } catch (const zephlog::expansion_error &error) {
            // All three failures carry the same code, whatever caused them.
            EXPECT_EQ(error.code(), 0x8007000Eu) << tmpl;
        }
    }
}

// A stored entry takes its prefix's length from prefix_lengths, worked out once: it must be the length of the
// full expansion (or fail as it does) at every time, for every type and number, with either marker.
TEST(PrefixLengths, MatchTheFullExpansion) {
    // The templates include the three failing ones above, width and precision forms, and widths
    // large enough that the expansion may fail, so lengths must fail exactly where expansion does.
    const char *templates[] = {all_fields, "%1/%2/%3 %4:%5:%6%7 %8 %9: ", "%7", "%7%7!-3s!", "%9!.3s! %8!2s!%7!08s!",
                               "%9!1200s!", "%9!1000s!%9!1000s!", "", "%10", "x%", "%0 never shown", "%%%n%t%r%7%0"};
    const std::pair<const char *, const char *> markers[] = {{"A", "P"}, {"", "P"}, {"Morning", ""}, {"", ""}};
    const local_time times[] = {{2026, 1, 1, 0, 0, 0}, {1999, 12, 31, 11, 59, 60}, {2038, 1, 19, 12, 14, 7},
                                {2000, 2, 29, 23, 1, 1}};
    for (const char *tmpl : templates) {
        for (const auto &[am, pm] : markers) {
            const prefix_strings strings = strings_with(tmpl, am, pm);
            // Lengths are worked out once per set of strings and then asked only for an hour.
            const zephlog::prefix_lengths lengths(strings);
            for (const local_time &time : times) {
                for (int type = 0; type < zephlog::type_count; ++type) {
                    // Both numbers expand to five digits ("00000", "65535"), so a length that
                    // ignores the number must still match.
                    for (const std::uint16_t number : {std::uint16_t{0}, std::uint16_t{65535}}) {
                        // An empty optional stands for a thrown expansion_error, so the comparison
                        // also checks that both sides fail together.
                        std::optional<std::size_t> expanded, known;
                        try {
                            expanded = prefix_of(strings, type, number, time).size();
                        } catch (const zephlog::expansion_error &) {
                        }
                        try {
                            // Only the hour is passed, so the length may differ only through the
                            // AM or PM marker the hour chooses.
                            known = lengths.at(time.hour);
                        } catch (const zephlog::expansion_error &) {
                        }
                        EXPECT_EQ(known, expanded) << tmpl << " am '" << am << "' pm '" << pm << "' hour " << time.hour;
                    }
                }
            }
        }
    }
}

}  // namespace
