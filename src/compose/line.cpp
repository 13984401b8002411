/*
 * Builds an entry line in its fixed buffer: the prefix comes first, then the message, written in
 * the mode choose_mode picks, then break_lines splits it into lines. compose_line copies the
 * prefix into the buffer itself. compose_message writes after the first prefix_length characters
 * and leaves them as they are, so a caller that only needs the message lines can pass a length
 * alone. The line-start offsets recorded at the end let callers take each message line without the
 * prefix.
 */
#include "compose/line.h"

#include "compose/positional.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zephlog {
namespace {

// Writes the message text at `out`, at most `limit` characters; returns its length.
std::size_t write_message(char *out, std::size_t limit, const char *message, std::va_list args) {
    switch (choose_mode(message)) {
    case message_mode::positional:
        return write_positional(out, limit, message, args);
    case message_mode::printf: {
        // vsnprintf is given limit + 1 bytes so that its NUL fits. A longer result is cut to
        // limit, and an encoding error writes nothing.
        const int produced = std::vsnprintf(out, limit + 1, message, args);
        return produced < 0 ? 0 : std::min(static_cast<std::size_t>(produced), limit);
    }
    case message_mode::verbatim:
        break;
    }
    // Verbatim text is copied up to limit characters, or up to its own NUL if that comes first.
    const std::size_t length = strnlen(message, limit);
    std::memcpy(out, message, length);
    return length;
}

// Widens each kept line feed to CR LF and two spaces, drops the text from a fourth line on, records where each
// line starts, and closes the line. `text_end` is P + L before the pass.
void break_lines(entry_line &line, std::size_t prefix_length, std::size_t text_end) {
    char *buffer = line.line_buffer.data();
    line.line_count = 1;
    line.line_starts[0] = static_cast<std::int32_t>(prefix_length);
    // Stepping by 4 skips the CR LF and two spaces just written over the feed, so the search goes
    // on in the shifted text.
    for (std::size_t pos = prefix_length; pos < text_end; pos += 4) {
        const void *feed = std::memchr(buffer + pos, '\n', text_end - pos);
        if (feed == nullptr) break;
        pos = static_cast<std::size_t>(static_cast<const char *>(feed) - buffer);
        // A feed that would start a fourth line ends the text at that feed, dropping it and all
        // after it.
        if (line.line_count == max_lines) {
            text_end = pos;
            break;
        }
        // The text after the feed moves up by three, since the one feed character becomes four
        // characters.
        std::memmove(buffer + pos + 4, buffer + pos + 1, text_end - pos - 1);
        std::memcpy(buffer + pos, "\r\n  ", 4);
        text_end += 3;
        line.line_starts[line.line_count++] = static_cast<std::int32_t>(pos + 4);
    }
    // The end entry points past the closing CR LF. Example: prefix 10 and "a\nb" give starts 10,
    // 15 and end 20.
    line.line_starts[line.line_count] = static_cast<std::int32_t>(text_end + 4);
    // Three bytes: CR, LF and the NUL that ends the line.
    std::memcpy(buffer + text_end, "\r\n", 3);
}

}  // namespace

message_mode choose_mode(std::string_view message) {
    if (message.find("%1%") != std::string_view::npos) return message_mode::positional;
    if (message.find("%1") != std::string_view::npos) return message_mode::verbatim;
    if (message.find('%') != std::string_view::npos) return message_mode::printf;
    return message_mode::verbatim;
}

int positional_argument_count(std::string_view message) {
    // One pass notes every key "%N%" (N from 1 to 20, as written without a leading zero) that the text holds,
    // wherever it stands, even inside "%%1%%": the count is that of the keys present from %1% on.
    std::uint32_t present = 0;
    const auto digit = [&](std::size_t at) { return at < message.size() && message[at] >= '0' && message[at] <= '9'; };
    const auto is_percent = [&](std::size_t at) { return at < message.size() && message[at] == '%'; };
    for (std::size_t at = message.find('%'); at != std::string_view::npos; at = message.find('%', at + 1)) {
        // A digit 0 right after '%' never starts a key, so "%01%" counts for nothing.
        if (!digit(at + 1) || message[at + 1] == '0') continue;
        const int first = message[at + 1] - '0';
        if (is_percent(at + 2)) present |= 1u << first;
        const int key = first * 10 + (digit(at + 2) ? message[at + 2] - '0' : 0);
        if (digit(at + 2) && is_percent(at + 3) && key <= max_positional_args) present |= 1u << key;
    }
    int count = 0;
    while (count < max_positional_args && (present & 1u << (count + 1)) != 0) ++count;
    return count;
}

std::optional<std::size_t> printf_string_conversions(std::string_view message) {
    const auto skip_digits = [&](std::size_t at) {
        while (at < message.size() && message[at] >= '0' && message[at] <= '9') ++at;
        return at;
    };
    std::size_t count = 0;
    // "%%" is skipped whole, so its second '%' does not start a conversion.
    for (std::size_t at = message.find('%'); at != std::string_view::npos; at = message.find('%', at)) {
        ++at;
        if (at < message.size() && message[at] == '%') {
            ++at;
            continue;
        }
        while (at < message.size() && std::string_view("-+ #0").find(message[at]) != std::string_view::npos) ++at;
        at = skip_digits(at);
        if (at < message.size() && message[at] == '.') at = skip_digits(at + 1);
        // Any conversion other than a plain string conversion makes the count unknown.
        if (at >= message.size() || message[at] != 's') return std::nullopt;
        ++at;
        ++count;
    }
    return count;
}

void compose_line(entry_line &line, std::string_view prefix, const char *message, std::va_list args) {
    prefix = prefix.substr(0, line_size - 1);
    std::memcpy(line.line_buffer.data(), prefix.data(), prefix.size());
    compose_message(line, prefix.size(), message, args);
}

void compose_message(entry_line &line, std::size_t prefix_length, const char *message, std::va_list args) {
    // This keeps limit from underflowing and leaves at least the buffer's last character for the
    // message.
    prefix_length = std::min(prefix_length, line_size - 1);
    const std::size_t limit = line_size - 1 - prefix_length;
    const std::size_t length = write_message(line.line_buffer.data() + prefix_length, limit, message, args);
    break_lines(line, prefix_length, prefix_length + length);
}

}  // namespace zephlog
