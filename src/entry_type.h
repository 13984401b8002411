// The entry types, for every layer and for the command: 0 to 5, where 5 is fatal (shown in a box, the process
// ends) and so never stored, and 0 to 4 are stored. The public header names the fatal type; the rest is here.
#pragma once

#include "zephlog.h"

namespace zephlog {

inline constexpr int fatal_type = ZEPHLOG_TYPE_FATAL;
inline constexpr int type_count = fatal_type + 1;  // types 0 .. fatal_type
inline constexpr int lowest_stored_type = 0;
inline constexpr int highest_stored_type = fatal_type - 1;

constexpr bool is_entry_type(int type) { return type >= 0 && type < type_count; }
constexpr bool is_stored_type(int type) { return type >= lowest_stored_type && type <= highest_stored_type; }

// The entry type carried in the low byte of the caller's argument, read as a signed character; types outside
// 0..5 become 4, the highest stored type, so that a wrong type neither loses the entry nor ends the process.
constexpr int entry_type_of(int argument) {
    const auto type = static_cast<signed char>(argument & 0xFF);
    return is_entry_type(type) ? type : highest_stored_type;
}

}  // namespace zephlog
