// Positional messages ("%1%" to "%20%"): Boost.Format's results and exceptions, at the cost of one entry line.
#pragma once

#include "compose/line.h"  // positional_argument_count

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zephlog {

// The highest key of a message whose only directives are the plain keys %1% to %20% (no leading zero) and "%%",
// or nothing for any other message. Such a message, fed exactly that many arguments, is a plain substitution.
std::optional<int> plain_key_count(std::string_view message);

// Writes the text of the positional message at `out`, at most `limit` characters, and returns its length: the
// first `limit` characters of what Boost.Format gives for the message fed with its arguments as strings. Never
// formats much more than `limit` characters, whatever widths the message asks for. Throws Boost.Format's
// boost::io::format_error exactly as Boost.Format would for the message.
std::size_t write_positional(char *out, std::size_t limit, const char *message, std::va_list args);

}  // namespace zephlog
