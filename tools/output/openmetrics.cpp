#include "output/openmetrics.h"

#include "model/text.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace zephlog::tools {
namespace {

// (type, index of the application in the catalog or -1 for none) -> count
using series_counts = std::map<std::pair<int, int>, std::size_t>;

// A label value: controls and bytes that are not UTF-8 as \xHH (printable()), then backslash and double quote
// escaped, as both text formats want them.
std::string label_value(std::string_view text) {
    std::string out;
    for (char c : printable(text)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

int app_index(const number_catalog *catalog, std::uint16_t number) {
    const std::optional<catalog_match> match = catalog ? catalog->lookup(number) : std::nullopt;
    if (!match) return -1;
    const std::vector<std::string> &apps = catalog->apps();
    return static_cast<int>(std::find(apps.begin(), apps.end(), match->app) - apps.begin());
}

// Every entry type by every application of the catalog and by none, at zero.
series_counts zero_series(const number_catalog *catalog) {
    series_counts counts;
    const int apps = catalog ? static_cast<int>(catalog->apps().size()) : 0;
    for (int type = 0; type < type_count; ++type) {
        for (int app = -1; app < apps; ++app) counts[{type, app}] = 0;
    }
    return counts;
}

// `counts` with the records that `counts_in` takes added, by type and application.
template <typename Predicate>
series_counts count(series_counts counts, const std::vector<kept_record> &records, const number_catalog *catalog,
                    Predicate counts_in) {
    for (const kept_record &entry : records) {
        if (counts_in(entry.record)) ++counts[{entry.record.entry_type, app_index(catalog, entry.record.error_number)}];
    }
    return counts;
}

void describe_family(std::string &out, const std::string &name, const char *help, const char *unit = nullptr) {
    out += "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
    if (unit) out += "# UNIT " + name + " " + unit + "\n";
}

void write_counts(std::string &out, const std::string &name, const series_counts &counts, const type_labels &labels,
                  const number_catalog *catalog) {
    for (const auto &[key, count] : counts) {
        const auto [type, app] = key;
        out += name + "{type=\"" + std::to_string(type) + "\",type_name=\"" + label_value(labels.name(type)) + "\"";
        if (catalog) out += ",app=\"" + (app < 0 ? "" : label_value(catalog->apps()[static_cast<std::size_t>(app)])) + "\"";
        out += "} " + std::to_string(count) + "\n";
    }
}

}  // namespace

std::string format_openmetrics(const std::vector<kept_record> &records, const type_labels &labels,
                               const number_catalog *catalog, std::int64_t now) {
    const auto known = [](const store::log_record &r) { return r.entry_time != unknown_time; };
    std::string out;
    // The recent entries have the same series as the kept ones, a type beyond 0..5 included.
    const series_counts kept = count(zero_series(catalog), records, catalog, [](const store::log_record &) { return true; });
    series_counts recent = kept;
    for (auto &[key, value] : recent) value = 0;
    recent = count(std::move(recent), records, catalog, [&](const store::log_record &r) {
        return known(r) && r.entry_time > now - recent_seconds && r.entry_time <= now;
    });
    describe_family(out, "zephlog_entries", "Entries kept in the zephlog ring, by type and application.");
    write_counts(out, "zephlog_entries", kept, labels, catalog);
    describe_family(out, "zephlog_recent_entries", "Entries stored in the last 5 minutes, by type and application.");
    write_counts(out, "zephlog_recent_entries", recent, labels, catalog);
    if (const std::optional<time_range> times = known_times(records)) {
        describe_family(out, "zephlog_newest_entry_timestamp_seconds",
                        "Time of the newest entry in the zephlog ring, in seconds since 1970.", "seconds");
        out += "zephlog_newest_entry_timestamp_seconds " + std::to_string(times->last) + "\n";
        describe_family(out, "zephlog_span_seconds",
                        "Time from the oldest to the newest entry in the zephlog ring.", "seconds");
        out += "zephlog_span_seconds " + std::to_string(times->last - times->first) + "\n";
    }
    return out + "# EOF\n";
}

}  // namespace zephlog::tools
