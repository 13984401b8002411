/*
 * Turns a kept record into what a reader sees. format_record() picks the form from the style,
 * format_text() builds columned text with escaped, aligned lines, and format_json() builds one
 * ordered JSON object whose lines are made UTF-8 first. The style's decoder turns each stored line
 * into UTF-8 through shown_line(), and its catalog, when set, adds the owning application and its
 * explanation to both forms.
 */
#include "output/output.h"

#include "model/calendar.h"
#include "model/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace zephlog::tools {
namespace {

int shown_lines(const store::log_record &record) { return std::min<int>(record.line_count, store::line_slots); }

// The time column of the text forms; an unknown time keeps the column's width.
std::string time_column(std::int32_t time, const output_style &style) {
    if (style.format == output_format::short_iso) {
        // Each placeholder is as wide as the time it replaces: 25 characters for
        // YYYY-MM-DDTHH:MM:SS+hh:mm, and 19 for YYYY-MM-DD HH:MM:SS.
        return time == unknown_time ? "unknown time (-1)        " : iso_time(time, style.utc);
    }
    return time == unknown_time ? "unknown time (-1)  " : local_time_text(time, "%Y-%m-%d %H:%M:%S", style.utc);
}

// What the style's catalog says of the record's number; nothing without a catalog.
std::optional<catalog_match> owner_of(const store::log_record &record, const output_style &style) {
    return style.catalog ? style.catalog->lookup(record.error_number) : std::nullopt;
}

}  // namespace

std::string shown_line(const store::log_record &record, int i, const output_style &style) {
    return style.decoder ? style.decoder->to_utf8(record.line(i)) : std::string(record.line(i));
}

std::optional<time_range> known_times(const std::vector<kept_record> &records) {
    std::optional<time_range> range;
    for (const kept_record &entry : records) {
        const std::int64_t time = entry.record.entry_time;
        if (time == unknown_time) continue;
        // Records at unknown_time are skipped, and the result stays empty when there are no
        // records or none has a known time; times 100, -1 and 50 give first 50 and last 100.
        range = range ? time_range{std::min(range->first, time), std::max(range->last, time)} : time_range{time, time};
    }
    return range;
}

std::string format_text(const kept_record &entry, const type_labels &labels, const output_style &style) {
    const store::log_record &record = entry.record;
    const std::optional<catalog_match> owner = owner_of(record, style);
    std::string out;
    std::string indent;
    if (style.format != output_format::cat) {
        char number[8];
        std::snprintf(number, sizeof number, "%05u", unsigned{record.error_number});
        std::string name(labels.name(record.entry_type));
        // Names shorter than 9 are padded ("WARNING" gets two spaces), while longer ones are kept
        // whole and push the later columns right; error number 42 shows as 00042.
        name.resize(std::max<std::size_t>(name.size(), 9), ' ');
        out = time_column(record.entry_time, style) + " " + number + " " + std::to_string(record.entry_type) + " " +
              name + " ";
        if (style.catalog) {
            std::string app = owner ? owner->app : "-";
            // Numbers no application owns show "-", padded like the names so the app column is as
            // wide as the catalog's longest application name.
            app.resize(std::max(app.size(), style.catalog->longest_app()), ' ');
            out += app + " ";
        }
        // The indent is as wide as the whole prefix, so each further line starts under the first;
        // in cat form both are empty.
        indent.assign(out.size(), ' ');
    }
    for (int i = 0; i < shown_lines(record); ++i) {
        if (i > 0) out += "\n" + indent;
        // A CR that ends a line is what is left of a CR LF line end (a message written on Windows or read from a
        // network): shown as the line end it was, not as \x0d. JSON keeps it.
        std::string line = shown_line(record, i, style);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += printable(line);
    }
    if (style.explain && style.format != output_format::cat && owner && !owner->explanation.empty()) {
        out += "\n" + indent + "-- " + printable(owner->explanation);
    }
    // The colour wraps the whole record, continuation lines included, and one reset ends it; type
    // 0 and types outside the table have no colour and get no escapes.
    const std::string_view colour = style.colour ? look_of(record.entry_type).colour : std::string_view();
    return colour.empty() ? out : std::string(colour) + out + "\x1b[0m";
}

std::string format_json(const kept_record &entry, const type_labels &labels, const output_style &style) {
    const store::log_record &record = entry.record;
    nlohmann::ordered_json object;
    object["time"] = record.entry_time;
    object["iso"] = record.entry_time == unknown_time ? nlohmann::ordered_json()
                                                      : nlohmann::ordered_json(iso_time(record.entry_time, style.utc));
    object["slot"] = entry.slot;
    object["type"] = record.entry_type;
    if (!labels.name(record.entry_type).empty()) object["type_name"] = labels.name(record.entry_type);
    object["number"] = record.error_number;
    if (style.catalog) {
        const std::optional<catalog_match> owner = owner_of(record, style);
        object["app"] = owner ? nlohmann::ordered_json(owner->app) : nlohmann::ordered_json();
        bool replaced = false;  // a catalog is not bound to UTF-8; JSON is
        object["explanation"] = owner && !owner->explanation.empty()
                                    ? nlohmann::ordered_json(as_utf8(owner->explanation, replaced))
                                    : nlohmann::ordered_json();
    }
    // Only the lines set this flag; the explanation uses its own, so a bad catalog byte alone
    // never adds lines_hex. When any line needed U+FFFD, lines_hex holds every line's stored
    // bytes, taken before the decoder, in hexadecimal.
    bool replaced = false;
    auto lines = nlohmann::ordered_json::array();
    auto exact = nlohmann::ordered_json::array();
    for (int i = 0; i < shown_lines(record); ++i) {
        lines.push_back(as_utf8(shown_line(record, i, style), replaced));
        exact.push_back(hex(record.line(i)));
    }
    object["lines"] = std::move(lines);
    if (replaced) object["lines_hex"] = std::move(exact);
    return json_escaped(object.dump());
}

std::string format_record(const kept_record &entry, const type_labels &labels, const output_style &style) {
    switch (style.format) {
    case output_format::json: return format_json(entry, labels, style);
    case output_format::syslog: return format_syslog(entry, style.syslog, style.catalog.get());
    case output_format::text:
    case output_format::short_iso:
    case output_format::cat:
    case output_format::openmetrics: break;  // no form of a record: the reading options take it for stats only
    }
    return format_text(entry, labels, style);
}

}  // namespace zephlog::tools
