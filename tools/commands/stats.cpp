#include "commands/stats.h"

#include "commands/command.h"
#include "model/calendar.h"
#include "output/openmetrics.h"
#include "output/paging.h"
#include "model/text.h"
#include "commands/reading_options.h"

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <map>
#include <utility>

namespace zephlog::tools {
namespace {

constexpr std::size_t top_count = 10;
constexpr std::size_t bar_width = 50;
constexpr std::size_t max_chart_rows = 200;  // beyond this only the non-empty units are listed

struct time_unit {
    const char *name;
    std::int64_t seconds;  // the step between units
    const char *pattern;   // strftime text naming the unit; equal texts are one unit
    std::int64_t length;   // the unit's length, for the number of rows a span takes
};

constexpr time_unit units[] = {
    {"minute", 60, "%Y-%m-%d %H:%M", 60},
    {"hour", 3600, "%Y-%m-%d %H:00", 3600},
    {"day", 86400, "%Y-%m-%d", 86400},
    {"week", 86400, "%G-W%V", 7 * 86400},
};

struct top_number {
    std::uint16_t number;
    std::size_t count;
    const kept_record *latest;  // the latest record with the number
};

struct figures {
    // The entry types by number; a type byte outside them (a damaged record, or one no writer of this library
    // wrote) is counted apart and never used as an index.
    std::array<std::size_t, type_count> by_type{};
    std::size_t other_types = 0;
    std::vector<top_number> top_numbers;
    // With a catalog: each application's count in the catalog's order, then "" for the numbers none owns.
    std::vector<std::pair<std::string, std::size_t>> by_app;
    std::size_t total = 0;
    std::size_t unknown_times = 0;
    std::int64_t first = 0, last = 0;  // only when some time is known
    const time_unit *unit = nullptr;    // null when no time is known
    std::vector<std::pair<std::string, std::size_t>> chart;

    bool has_times() const { return unit != nullptr; }
    std::int64_t span() const { return last - first; }
    // The mean rate of the entries with a known time; only for a span above zero.
    double per_hour() const { return static_cast<double>(total - unknown_times) * 3600.0 / static_cast<double>(span()); }
    // The mean rate per hour, or per minute for spans under an hour.
    std::pair<double, const char *> rate() const {
        return span() >= 3600 ? std::pair(per_hour(), "hour") : std::pair(per_hour() / 60.0, "minute");
    }
};

// The records come oldest first, so the last one seen with a number is its latest.
std::vector<top_number> most_frequent(const std::vector<kept_record> &records) {
    std::map<std::uint16_t, top_number> counts;
    for (const kept_record &entry : records) {
        top_number &row = counts.try_emplace(entry.record.error_number, top_number{entry.record.error_number, 0, {}})
                              .first->second;
        ++row.count;
        row.latest = &entry;
    }
    std::vector<top_number> top;
    for (const auto &[number, row] : counts) top.push_back(row);
    std::stable_sort(top.begin(), top.end(), [](const auto &a, const auto &b) { return a.count > b.count; });
    if (top.size() > top_count) top.resize(top_count);
    return top;
}

// The unit `layout` names, or the finest whose chart fits below the other lines in its rows.
const time_unit &chart_unit(std::int64_t span, std::size_t lines_above, const chart_layout &layout) {
    for (const time_unit &unit : units) {
        if (unit.name == layout.unit) return unit;
    }
    const auto room = static_cast<std::int64_t>(layout.rows > lines_above ? layout.rows - lines_above : 0);
    for (const time_unit &unit : units) {
        if (span / unit.length + 2 <= room) return unit;
    }
    return units[std::size(units) - 1];
}

// Every unit from the first time to the last, each with its count; only the non-empty ones when there are too many.
std::vector<std::pair<std::string, std::size_t>> chart(const std::vector<kept_record> &records, const figures &f,
                                                       bool utc) {
    auto label = [&](std::int64_t time) {
        return local_time_text(static_cast<std::time_t>(time), f.unit->pattern, utc);
    };
    std::map<std::string, std::size_t> counts;
    for (const kept_record &entry : records) {
        if (entry.record.entry_time != unknown_time) ++counts[label(entry.record.entry_time)];
    }
    std::vector<std::pair<std::string, std::size_t>> rows;  // at most 50,000 steps: 136 years of days
    for (std::int64_t time = f.first;; time += f.unit->seconds) {
        const std::string name = label(std::min(time, f.last));
        if (rows.empty() || rows.back().first != name) rows.emplace_back(name, counts[name]);
        if (time >= f.last) break;
    }
    if (rows.size() > max_chart_rows) std::erase_if(rows, [](const auto &row) { return row.second == 0; });
    return rows;
}

std::vector<std::pair<std::string, std::size_t>> count_apps(const std::vector<kept_record> &records,
                                                            const number_catalog &catalog) {
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const std::string &app : catalog.apps()) counts.emplace_back(app, 0);
    counts.emplace_back("", 0);
    for (const kept_record &entry : records) {
        const std::optional<catalog_match> owner = catalog.lookup(entry.record.error_number);
        const std::string app = owner ? owner->app : "";
        ++std::find_if(counts.begin(), counts.end(), [&](const auto &row) { return row.first == app; })->second;
    }
    return counts;
}

figures gather(const std::vector<kept_record> &records, bool utc, const chart_layout &layout,
               const number_catalog *catalog) {
    figures f;
    f.total = records.size();
    if (catalog) f.by_app = count_apps(records, *catalog);
    for (const kept_record &entry : records) {
        const int type = entry.record.entry_type;
        ++(is_entry_type(type) ? f.by_type[static_cast<std::size_t>(type)] : f.other_types);
        if (entry.record.entry_time == unknown_time) ++f.unknown_times;
    }
    f.top_numbers = most_frequent(records);
    if (const std::optional<time_range> times = known_times(records)) {
        f.first = times->first;
        f.last = times->last;
        // Above the chart: the summary, the types with records and the top numbers, each list with its heading
        // and a blank line, and the chart's heading; below it the prompt.
        const auto types = static_cast<std::size_t>(std::count_if(f.by_type.begin(), f.by_type.end(),
                                                                  [](std::size_t count) { return count > 0; }));
        f.unit = &chart_unit(f.span(), 1 + 2 + types + 2 + f.top_numbers.size() + 2 + 1, layout);
        f.chart = chart(records, f, utc);
    }
    return f;
}

std::string time_text(std::int64_t time, bool utc) {
    return local_time_text(static_cast<std::time_t>(time), "%Y-%m-%d %H:%M:%S", utc);
}

std::string span_text(std::int64_t seconds) {
    char text[64];
    if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    } else if (seconds < 86400) {
        std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds % 3600 / 60));
    } else {
        std::snprintf(text, sizeof text, "%lld d %lld h", static_cast<long long>(seconds / 86400),
                      static_cast<long long>(seconds % 86400 / 3600));
    }
    return text;
}

std::string bar(std::size_t count, std::size_t largest) {
    const std::size_t length = largest == 0 ? 0 : (count * bar_width + largest - 1) / largest;
    return std::string(length, '#');
}

std::string padded(std::string text, std::size_t width) {
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

std::string summary_text(const figures &f, const type_labels &labels, const output_style &style) {
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "%zu entries", f.total);
    out += line;
    if (f.has_times()) {
        out += ", covers " + span_text(f.span()) + " (oldest " + time_text(f.first, style.utc) + ", newest " +
               time_text(f.last, style.utc) + ")";
        if (f.span() > 0) {
            const auto [rate, per] = f.rate();
            std::snprintf(line, sizeof line, ", %.1f per %s", rate, per);
            out += line;
        }
    }
    if (f.unknown_times > 0) out += ", " + std::to_string(f.unknown_times) + " with an unknown time (-1)";
    out += "\n\nBy type:\n";
    const std::size_t most = std::max(*std::max_element(f.by_type.begin(), f.by_type.end()), f.other_types);
    for (int type = 0; type < type_count; ++type) {
        const std::size_t count = f.by_type[static_cast<std::size_t>(type)];
        if (count == 0) continue;
        std::snprintf(line, sizeof line, "  %d %s %6zu  ", type, padded(std::string(labels.name(type)), 9).c_str(),
                      count);
        out += line + bar(count, most) + "\n";
    }
    if (f.other_types > 0) {
        std::snprintf(line, sizeof line, "  other types %6zu  ", f.other_types);
        out += line + bar(f.other_types, most) + "\n";
    }
    if (!f.by_app.empty()) {
        out += "\nBy application:\n";
        std::size_t largest = 0;
        for (const auto &row : f.by_app) largest = std::max(largest, row.second);
        for (const auto &[app, count] : f.by_app) {
            std::snprintf(line, sizeof line, "  %s %6zu  ", padded(app.empty() ? "-" : app, 16).c_str(), count);
            out += line + bar(count, largest) + "\n";
        }
    }
    out += "\nMost frequent numbers:\n";
    for (const top_number &top : f.top_numbers) {
        std::snprintf(line, sizeof line, "  %05u %6zu  ", unsigned{top.number}, top.count);
        out += line + padded(bar(top.count, f.top_numbers.front().count), bar_width) + "  latest: " +
               printable(shown_line(top.latest->record, 0, style)) + "\n";
    }
    if (f.has_times()) {
        out += std::string("\nEntries per ") + f.unit->name + ":\n";
        std::size_t largest = 0;
        for (const auto &row : f.chart) largest = std::max(largest, row.second);
        for (const auto &[name, count] : f.chart) {
            std::snprintf(line, sizeof line, "  %s %6zu  ", padded(name, 16).c_str(), count);
            out += line + bar(count, largest) + "\n";
        }
    }
    out.pop_back();
    return out;
}

std::string summary_json(const figures &f, const type_labels &labels, const output_style &style) {
    const bool utc = style.utc;
    nlohmann::ordered_json object;
    object["entries"] = f.total;
    object["unknown_times"] = f.unknown_times;
    auto types = nlohmann::ordered_json::array();
    for (int type = 0; type < type_count; ++type) {
        const std::size_t count = f.by_type[static_cast<std::size_t>(type)];
        if (count == 0) continue;
        nlohmann::ordered_json row{{"type", type}};
        if (!labels.name(type).empty()) row["type_name"] = labels.name(type);
        row["count"] = f.by_type[static_cast<std::size_t>(type)];
        types.push_back(std::move(row));
    }
    object["by_type"] = std::move(types);
    object["other_types"] = f.other_types;
    if (!f.by_app.empty()) {
        auto apps = nlohmann::ordered_json::array();
        for (const auto &[app, count] : f.by_app) {
            apps.push_back({{"app", app.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(app)},
                            {"count", count}});
        }
        object["by_app"] = std::move(apps);
    }
    auto numbers = nlohmann::ordered_json::array();
    for (const top_number &top : f.top_numbers) {
        numbers.push_back(
            {{"number", top.number}, {"count", top.count}, {"latest", shown_line(top.latest->record, 0, style)}});
    }
    object["top_numbers"] = std::move(numbers);
    if (f.has_times()) {
        object["first"] = f.first;
        object["last"] = f.last;
        object["first_iso"] = iso_time(static_cast<std::time_t>(f.first), utc);
        object["last_iso"] = iso_time(static_cast<std::time_t>(f.last), utc);
        object["span_seconds"] = f.span();
        if (f.span() > 0) object["per_hour"] = f.per_hour();
        object["unit"] = f.unit->name;
        auto rows = nlohmann::ordered_json::array();
        for (const auto &[name, count] : f.chart) rows.push_back({{"start", name}, {"count", count}});
        object["chart"] = std::move(rows);
    }
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);  // bytes not UTF-8: U+FFFD
}

}  // namespace

std::string format_stats(const std::vector<kept_record> &records, const type_labels &labels,
                         const output_style &style, const chart_layout &layout) {
    if (style.format == output_format::openmetrics) {
        return format_openmetrics(records, labels, style.catalog.get(), std::time(nullptr));
    }
    const figures f = gather(records, style.utc, layout, style.catalog.get());
    return style.format == output_format::json ? summary_json(f, labels, style) : summary_text(f, labels, style);
}

}  // namespace zephlog::tools

// `zephlog stats`: the figures of the kept records that pass the filter.
namespace zephlog::tools {
namespace {

reading_args args;
std::string unit;
bool no_pager = false;

// Refuses what stats cannot show: its text has no colours and no per-record formats.
void check_stats_options(const CLI::App &subcommand) {
    if (args.output != "text" && args.output != "json" && args.output != "openmetrics") {
        throw usage_error("-o " + args.output + " is not a form of the figures: text, json or openmetrics");
    }
    for (const char *option : {"--color", "--facility", "--hostname"}) {
        if (subcommand.count(option) > 0) throw usage_error(std::string(option) + " has no use here");
    }
}

}  // namespace

void add_stats_options(CLI::App &subcommand) {
    add_reading_options(subcommand, args);
    subcommand.add_option("--by", unit, "The chart's unit (default: the finest that fits the terminal)")
        ->check(CLI::IsMember({"minute", "hour", "day", "week"}));
    subcommand.add_flag("--no-pager", no_pager, "Do not page the output on a terminal");
}

int run_stats(const CLI::App &subcommand) {
    check_stats_options(subcommand);
    const reading_plan plan = derive_plan(args, subcommand);
    // The metrics of a fresh host are series at zero, as check says OK: see log_image::read_or_fresh.
    const bool polled = plan.style.format == output_format::openmetrics;
    const log_image image = polled ? log_image::read_or_fresh(plan.file) : log_image::read(plan.file);
    std::vector<kept_record> records = select(kept_records(image), plan.filter, plan.last);
    chart_layout layout;
    layout.unit = unit;
    if (const int rows = platform::terminal_rows(); rows > 0) layout.rows = static_cast<std::size_t>(rows);
    const paged_output pager(!no_pager);
    std::string text = format_stats(records, plan.labels, plan.style, layout);
    if (text.empty() || text.back() != '\n') text += '\n';  // the metrics end with their own
    std::cout << text << std::flush;
    return status_ok;
}

}  // namespace zephlog::tools
