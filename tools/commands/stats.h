// Figures about the kept records, for people (a summary with a bar chart) and for scripts (one JSON object).
#pragma once

#include "model/log_image.h"
#include "output/output.h"

#include <string>
#include <vector>

namespace zephlog::tools {

// The chart of entries over time: its unit (minute, hour, day or week), or the finest whose rows, with the lines
// above the chart, fit in `rows` lines.
struct chart_layout {
    std::string unit;       // empty: chosen by `rows`
    std::size_t rows = 50;  // a terminal's height, or what fits on a screen when there is none
};

// Counts by type (the types that have records), the ten most frequent error numbers (ties: the lower number first)
// each with the latest message logged with it, the time the records cover and their mean rate, and the entries per
// unit of `layout`. Records with an unknown time count everywhere but in the span and the chart. With the style's
// catalog, also the counts by application. `style` gives the format (json, openmetrics as output/openmetrics.h
// writes it with the current time, or else text) and UTC or local time.
std::string format_stats(const std::vector<kept_record> &records, const type_labels &labels,
                         const output_style &style, const chart_layout &layout = {});

}  // namespace zephlog::tools
