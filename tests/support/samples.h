// The sample strings and fields that tests, the benchmark and the fuzzers share: an application's string table
// with a realistic prefix template, and the nine inserts of a prefix (26 December 2011, 07:38:26 PM, number 42,
// type ERROR). The Windows programs carry the same table as a resource (tests/windows/strings.rc).
#pragma once

#include <array>
#include <string_view>

// The sample string table, defined in the program that uses this macro once (zephlog_strings.h).
#define ZEPHLOG_SAMPLE_STRING_TABLE()                                                                                 \
    ZEPHLOG_STRING_TABLE({ZEPHLOG_ID_PREFIX_TEMPLATE, "%1/%2/%3 %4:%5:%6%7 %8 %9: "},                               \
                         {ZEPHLOG_ID_AM_MARKER, "A"}, {ZEPHLOG_ID_PM_MARKER, "P"},                                   \
                         {ZEPHLOG_ID_TYPE_LABEL_0, "INFO"}, {ZEPHLOG_ID_TYPE_LABEL_1, "NOTICE"},                     \
                         {ZEPHLOG_ID_TYPE_LABEL_2, "WARNING"}, {ZEPHLOG_ID_TYPE_LABEL_3, "ERROR"},                   \
                         {ZEPHLOG_ID_TYPE_LABEL_4, "SEVERE"}, {ZEPHLOG_ID_TYPE_LABEL_5, "FATAL"})

namespace zephlog::test {

inline constexpr std::string_view sample_template = "%1/%2/%3 %4:%5:%6%7 %8 %9: ";
inline constexpr std::array<std::string_view, 9> sample_fields{"26", "12", "11", "07", "38", "26", "P", "00042",
                                                               "ERROR    "};

}  // namespace zephlog::test
