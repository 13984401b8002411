/*
 * Turns command-line text into numbers and counts, and suggests a known word for a mistyped one.
 * parse_error_number and parse_line_count both rest on parse_decimal and turn its empty result
 * into std::invalid_argument. nearest_word ranks candidates by an edit distance that also counts a
 * swap of two neighbouring letters as one step.
 */
#include "model/arguments.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace zephlog::tools {

std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t highest) {
    if (text.empty()) return {};
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return {};
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // The limit is checked after every digit, so the 64-bit sum never nears overflow: a value
        // at most UINT32_MAX, times ten plus nine, still fits easily.
        if (value > highest) return {};
    }
    return static_cast<std::uint32_t>(value);
}

std::uint16_t parse_error_number(std::string_view text, std::string_view what) {
    if (const auto number = parse_decimal(text, 65535)) return static_cast<std::uint16_t>(*number);
    throw std::invalid_argument(std::string(what) + ": '" + std::string(text) +
                                "' is not an error number 0 to 65535 (decimal, leading zeros allowed)");
}

std::size_t parse_line_count(std::string_view text) {
    // SIZE_MAX is the largest count a size_t holds, so a caller compares against it like any other
    // count.
    if (text == "all") return SIZE_MAX;
    if (const auto count = parse_decimal(text, UINT32_MAX)) return *count;
    throw std::invalid_argument("--lines: '" + std::string(text) + "' is neither a count 0 or more nor 'all'");
}

namespace {

// The optimal string alignment distance: insertions, deletions, substitutions and swaps of neighbours.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours costs 1 here: "ab" against "ba" is 1 rather than the 2 that two
            // substitutions would give.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string nearest_word(std::string_view word, std::span<const std::string> known) {
    std::string best;
    // The limit grows with the word's length. A word of up to 8 letters accepts a distance of 2 at
    // most, and a 9-letter word accepts 3. Only a strictly smaller distance replaces the best, so
    // of equally close candidates the earliest in `known` wins.
    std::size_t best_distance = std::max<std::size_t>(2, word.size() / 3) + 1;  // more is no slip
    for (const std::string &candidate : known) {
        const std::size_t distance = edit_distance(word, candidate);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace zephlog::tools
