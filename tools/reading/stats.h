// Figures about the kept records, for people (a summary with a bar chart) and for scripts (one JSON object).
#pragma once

#include "reading/log_image.h"
#include "output/output.h"

#include <string>
#include <vector>

namespace zephlog::tools {

// Counts by type, the ten most frequent error numbers (ties: the lower number first), the time span and the mean
// rate, and the entries per minute, hour, day or week, the unit chosen by the span so that the chart stays short.
// Records with an unknown time count everywhere but in the span and the chart. With the style's catalog, also the
// counts by application. `style` gives the format (json, openmetrics as output/openmetrics.h writes it with the
// current time, or else text), UTC or local time, and colour.
std::string format_stats(const std::vector<kept_record> &records, const type_labels &labels,
                         const output_style &style);

}  // namespace zephlog::tools
