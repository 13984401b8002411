// The kept records as metrics in the OpenMetrics text format, which Prometheus' node exporter reads from its
// textfile directory (a file refreshed by a timer) and Prometheus itself scrapes.
#pragma once

#include "model/catalog.h"
#include "model/log_image.h"
#include "output/output.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zephlog::tools {

// The entries in the last this many seconds before `now` count as recent.
inline constexpr std::int64_t recent_seconds = 5 * 60;

// Gauges only, so that the text is both OpenMetrics and the older Prometheus text format (the node exporter's
// textfile collector reads the latter; it takes "# UNIT" and "# EOF" for comments):
//   zephlog_entries{type, type_name[, app]}         the records kept, by type, and by application with a catalog
//   zephlog_recent_entries{type, type_name[, app]}  those stored in the last 5 minutes before `now`
//   zephlog_newest_entry_timestamp_seconds          the latest known time of a record
//   zephlog_span_seconds                            from the earliest known time to the latest
// Every type 0..5 (and each application of the catalog) has its series even at zero, so that a rate or an alert
// sees a count start from zero instead of appearing. With a catalog every series has an app label, empty for the
// numbers no application owns (Prometheus takes an empty label for none), so that a family has one set of labels.
// Records with an unknown time (-1) count in zephlog_entries only. The two time gauges are left out when no time
// is known. Ends with "# EOF" and a line feed.
std::string format_openmetrics(const std::vector<kept_record> &records, const type_labels &labels,
                               const number_catalog *catalog, std::int64_t now);

}  // namespace zephlog::tools
