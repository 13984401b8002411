// The sample strings and fields that tests, the benchmark and the fuzzers share: an application's string table
// with a realistic prefix template, and the nine inserts of a prefix (26 December 2011, 07:38:26 PM, number 42,
// type ERROR). The Windows programs carry the same table as a resource (tests/windows/strings.rc).
#pragma once

#include <array>
#include <string_view>

// The sample string table, defined in the program that uses this macro once (zephlog_strings.h).
#define ZEPHLOG_SAMPLE_STRING_TABLE()                                                                                 \
    ZEPHLOG_STRING_TABLE({42054, "%1/%2/%3 %4:%5:%6%7 %8 %9: "}, {42055, "A"}, {42056, "P"}, {42057, "INFO"},        \
                         {42058, "NOTICE"}, {42059, "WARNING"}, {42060, "ERROR"}, {42061, "SEVERE"},                 \
                         {42062, "FATAL"})

namespace zephlog::test {

inline constexpr std::string_view sample_template = "%1/%2/%3 %4:%5:%6%7 %8 %9: ";
inline constexpr std::array<std::string_view, 9> sample_fields{"26", "12", "11", "07", "38", "26", "P", "00042",
                                                               "ERROR    "};

}  // namespace zephlog::test
