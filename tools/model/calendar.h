// Times as people read them, worked out here where Microsoft's runtime falls short: the offset from UTC (its %z
// gives the zone's name), the ISO 8601 week (it knows no %G and %V), and any time before 1970.
#pragma once

#include <ctime>
#include <string>

namespace zephlog::tools {

// `time` in local time (or UTC) with strftime's `pattern`; %G and %V work on every system.
std::string local_time_text(std::time_t time, const char *pattern, bool utc = false);

// `time` as ISO 8601 with the offset as +hh:mm.
std::string iso_time(std::time_t time, bool utc = false);

}  // namespace zephlog::tools
