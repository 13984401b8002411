// A logging call as the exported function makes it, into a log file of the caller's choice.
#pragma once

#include "api/entry.h"

#include <cstdarg>
#include <cstdint>

namespace zephlog::test {

inline std::int32_t log_to(const store::log_destination &destination, int type, int number, const char *message,
                           ...) {
    std::va_list args;
    va_start(args, message);
    const std::int32_t time = log_entry(destination, type, number, message, args);
    va_end(args);
    return time;
}

}  // namespace zephlog::test
