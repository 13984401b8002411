#include "model/catalog.h"

#include "model/arguments.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace zephlog::tools {
namespace {

constexpr std::size_t max_app_length = 48;  // syslog's APP-NAME
constexpr std::size_t max_file_size = 16 * 1024 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The next word of `text`, taken off its front.
std::string_view next_word(std::string_view &text) {
    text = trimmed(text);
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// A decimal number 0..65535, read as every number of the command is. The message says what is wrong.
std::uint16_t number(std::string_view text, std::string_view whole) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw std::invalid_argument("'" + std::string(whole) + "' is neither a number N nor a range N-M");
    }
    const std::optional<std::uint32_t> value = parse_decimal(text, 65535);
    if (!value) throw std::invalid_argument("'" + std::string(whole) + "' is out of 0..65535");
    return static_cast<std::uint16_t>(*value);
}

bool valid_app(std::string_view app) {
    return !app.empty() && app.size() <= max_app_length &&
           std::all_of(app.begin(), app.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

bool overlap(std::uint16_t first_a, std::uint16_t last_a, std::uint16_t first_b, std::uint16_t last_b) {
    return first_a <= last_b && first_b <= last_a;
}

std::string range_text(std::uint16_t first, std::uint16_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

// What the ranges read so far say, for checking the next one: only while the file is read.
struct number_catalog::reading {
    // A set of overlapping ranges, joined: one application's, since two applications' ranges may not overlap.
    struct joined_set {
        std::uint16_t last;
        std::size_t app;  // in apps_
    };
    std::map<std::uint16_t, joined_set> joined;  // by first
    std::set<std::pair<std::uint16_t, std::uint16_t>> given;
    std::map<std::string, std::size_t, std::less<>> app_index;  // in apps_
};

number_catalog number_catalog::parse(std::string_view text, const std::string &file) {
    number_catalog catalog;
    reading read;
    int line_number = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        const std::string_view numbers = next_word(line);
        const std::string_view app = next_word(line);
        try {
            const std::size_t dash = numbers.find('-');
            const std::uint16_t first = number(numbers.substr(0, dash), numbers);
            const std::uint16_t last = dash == std::string_view::npos ? first : number(numbers.substr(dash + 1), numbers);
            if (last < first) throw std::invalid_argument("the range '" + std::string(numbers) + "' runs backwards");
            if (app.empty()) throw std::invalid_argument("no application after '" + std::string(numbers) + "'");
            if (!valid_app(app)) {
                throw std::invalid_argument("the application name '" + std::string(app) +
                                            "' is longer than 48 characters or not printable ASCII");
            }
            catalog.add({first, last, std::string(app), std::string(trimmed(line)), line_number}, file, read);
        } catch (const std::invalid_argument &e) {
            throw catalog_error(file + ":" + std::to_string(line_number) + ": " + e.what());
        }
    }
    catalog.index();
    return catalog;
}

void number_catalog::add(range entry, const std::string &file, reading &read) {
    if (read.given.contains({entry.first, entry.last})) refuse(entry, file);
    const std::size_t app = read.app_index.try_emplace(entry.app, apps_.size()).first->second;
    // The joined sets the new range overlaps: it joins them into one, when they are all of its application.
    auto from = read.joined.upper_bound(entry.first);
    if (from != read.joined.begin() && std::prev(from)->second.last >= entry.first) --from;
    auto to = from;
    std::uint16_t first = entry.first, last = entry.last;
    for (; to != read.joined.end() && to->first <= entry.last; ++to) {
        if (to->second.app != app) refuse(entry, file);
        first = std::min(first, to->first);
        last = std::max(last, to->second.last);
    }
    read.joined.erase(from, to);
    read.joined.emplace(first, reading::joined_set{last, app});
    read.given.emplace(entry.first, entry.last);
    if (app == apps_.size()) apps_.push_back(entry.app);
    ranges_.push_back(std::move(entry));
}

// Names the first range of the file that `entry` may not stand beside: found by a scan, once, as the file fails.
void number_catalog::refuse(const range &entry, const std::string &file) const {
    for (const range &other : ranges_) {
        if (!overlap(entry.first, entry.last, other.first, other.last)) continue;
        const std::string where = " (" + file + ":" + std::to_string(other.line) + ")";
        if (other.app != entry.app) {
            throw std::invalid_argument(range_text(entry.first, entry.last) + " of " + entry.app + " overlaps " +
                                        range_text(other.first, other.last) + " of " + other.app + where);
        }
        if (other.first == entry.first && other.last == entry.last) {
            throw std::invalid_argument(range_text(entry.first, entry.last) + " of " + entry.app +
                                        " is given twice" + where);
        }
    }
    throw std::logic_error("a catalog range refused without a reason");
}

// One pass over the ranges' ends in order: at each end the ranges holding the numbers change, and the segment from
// there on gets its owner and its narrowest explanation (of equally narrow ones, the earlier line's).
void number_catalog::index() {
    std::vector<std::pair<std::uint32_t, int>> ends;  // (number, 1 + index where a range starts, -1 - index after it)
    for (int i = 0; i < static_cast<int>(ranges_.size()); ++i) {
        ends.emplace_back(ranges_[static_cast<std::size_t>(i)].first, 1 + i);
        ends.emplace_back(std::uint32_t{ranges_[static_cast<std::size_t>(i)].last} + 1, -1 - i);
    }
    std::sort(ends.begin(), ends.end());
    std::set<int> holding;                     // indexes of the ranges holding the numbers from here on
    std::set<std::pair<int, int>> explaining;  // (width, index) of those with an explanation
    for (std::size_t e = 0; e < ends.size();) {
        const std::uint32_t at = ends[e].first;
        for (; e < ends.size() && ends[e].first == at; ++e) {
            const bool starts = ends[e].second > 0;
            const int i = starts ? ends[e].second - 1 : -1 - ends[e].second;
            const range &r = ranges_[static_cast<std::size_t>(i)];
            const std::pair<int, int> width{r.last - r.first, i};
            if (starts) {
                holding.insert(i);
                if (!r.explanation.empty()) explaining.insert(width);
            } else {
                holding.erase(i);
                explaining.erase(width);
            }
        }
        segments_.push_back({at, holding.empty() ? -1 : *holding.begin(),
                             explaining.empty() ? -1 : explaining.begin()->second});
    }
}

std::optional<catalog_match> number_catalog::lookup(std::uint16_t number) const {
    const auto after = std::upper_bound(segments_.begin(), segments_.end(), std::uint32_t{number},
                                        [](std::uint32_t n, const segment &s) { return n < s.first; });
    if (after == segments_.begin() || std::prev(after)->owner < 0) return std::nullopt;
    const segment &found = *std::prev(after);
    const std::string &explanation =
        found.explains < 0 ? std::string() : ranges_[static_cast<std::size_t>(found.explains)].explanation;
    return catalog_match{ranges_[static_cast<std::size_t>(found.owner)].app, explanation};
}

std::size_t number_catalog::longest_app() const {
    std::size_t longest = 1;
    for (const std::string &app : apps_) longest = std::max(longest, app.size());
    return longest;
}

number_catalog number_catalog::load(const std::string &path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        throw catalog_error(path + ": " + (std::filesystem::exists(path, error) ? "not a regular file" : "no such file"));
    }
    // Refused by its size before anything is read: a catalog is a page of lines, not a disk image named by mistake.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    const auto too_long = [&](const std::string &found) {
        return catalog_error(path + ": " + found + " bytes, more than a catalog's " + std::to_string(max_file_size));
    };
    if (!error && size > max_file_size) throw too_long(std::to_string(size));
    std::ifstream in(path, std::ios::binary);
    std::string text(max_file_size + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || (!in && !in.eof())) throw catalog_error(path + ": cannot be read");
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > max_file_size) throw too_long("more than " + std::to_string(max_file_size));  // it grew
    return parse(text, path);
}

std::optional<number_catalog> find_catalog(const std::string &explicit_path, const std::string &default_path) {
    if (explicit_path == no_catalog) return std::nullopt;
    if (!explicit_path.empty()) return number_catalog::load(explicit_path);
    std::error_code error;
    if (default_path.empty() || !std::filesystem::exists(default_path, error)) return std::nullopt;
    return number_catalog::load(default_path);
}

}  // namespace zephlog::tools
