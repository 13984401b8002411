// Values of the command line the way the command prints them: numbers in decimal (the five-digit error numbers
// keep their leading zeros), counts with "all", and the nearest of the known words for a word mistyped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zephlog::tools {

// A mistake in the command line found after parsing, or a file named where another kind is needed.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `text` as a decimal number of digits only, leading zeros allowed ("00042" is 42, not octal); nothing for
// anything else (a sign, a space, a hexadecimal prefix) or a number beyond `highest`.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t highest);

// An error number 0..65535 in decimal, as the command prints it ("00042"). Throws std::invalid_argument that
// names `what` (the option or argument) and the range.
std::uint16_t parse_error_number(std::string_view text, std::string_view what);

// The count of -n/--lines: a decimal number, or "all" (the largest count: no limit). Throws
// std::invalid_argument that names the option and the forms.
std::size_t parse_line_count(std::string_view text);

// The word of `known` closest to `word` (fewest letters added, removed, changed or swapped), when it is close
// enough to be a slip of the fingers; empty otherwise.
std::string nearest_word(std::string_view word, std::span<const std::string> known);

}  // namespace zephlog::tools
