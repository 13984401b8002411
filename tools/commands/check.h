// `zephlog check` speaks the monitoring plugins' language, which Nagios, Icinga, Sensu and Zabbix all read: one
// line "ZEPHLOG STATE - text | performance data", and the state as the exit status. check.cpp also holds the
// subcommand, which counts the records that pass the filters and judges the count.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephlog::tools {

// A threshold in the plugins' range syntax, "[@]start:end": "10" is 0:10, "10:" is 10 up to infinity, "~:10" is
// minus infinity up to 10. A value alerts when it lies outside the range, both ends included in the range; with
// '@', when it lies inside.
struct threshold {
    double start = 0;
    double end = 0;  // may be infinite, as start may be
    bool inside = false;
    std::string text;  // as written, for the performance data

    bool alerts(double value) const;
};

// Reads a threshold. Throws std::invalid_argument naming `text` and what is wrong with it.
threshold parse_threshold(std::string_view text);

// The states and their exit statuses.
enum class check_state { ok = 0, warning = 1, critical = 2, unknown = 3 };

// critical when `critical` alerts, else warning when `warning` does, else ok.
check_state judge(double value, const std::optional<threshold> &warning, const std::optional<threshold> &critical);

// One figure of the performance data: 'label'=value;warn;crit;min;max, the parts left empty when not given.
struct perf_figure {
    std::string label;
    double value = 0;
    std::optional<threshold> warning, critical;
    std::optional<double> min, max;
};

// "ZEPHLOG OK - text | 'label'=value;warn;crit;min;max ..."; the text is kept on one line and free of '|', which
// would start the performance data.
std::string check_line(check_state state, std::string_view text, const std::vector<perf_figure> &figures = {});

}  // namespace zephlog::tools
