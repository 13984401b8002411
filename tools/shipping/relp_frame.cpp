/*
 * Parses and writes RELP frames. take_relp_frame consumes one whole frame from the front of a
 * receive buffer, leaving the buffer unchanged while the frame is incomplete or when it throws.
 * relp_frame_bytes writes the same layout back, and relp_status reads the three-digit status that
 * begins an answer's data. number_of is the strict digit check they share.
 */
#include "shipping/relp_frame.h"

#include <charconv>
#include <string_view>

namespace zephlog::tools {
namespace {

// A number that is all of `text`: 1 to `digits` decimal digits, nothing else.
std::optional<unsigned> number_of(std::string_view text, std::size_t digits) {
    unsigned value = 0;
    // Empty or over-long text is rejected before from_chars, and the end check rejects trailing
    // bytes, as in "12a".
    if (text.empty() || text.size() > digits) return {};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return {};
    return value;
}

}  // namespace

std::optional<relp_frame> take_relp_frame(std::string &buffer) {
    // A TLS record (an alert or a handshake, content type 21 or 22, version 3.x) where a RELP frame belongs.
    if (buffer.size() >= 2 && (buffer[0] == '\x15' || buffer[0] == '\x16') && buffer[1] == '\x03') {
        throw relp_frame_error("the collector speaks TLS on this port: use relps://");
    }
    const std::size_t first = buffer.find(' ');
    const std::size_t second = first == std::string::npos ? first : buffer.find(' ', first + 1);
    if (second == std::string::npos) {
        // Without two spaces in 64 bytes, the front cannot be a frame header.
        if (buffer.size() > 64) throw relp_frame_error("garbled frame");
        return {};
    }
    std::size_t at = second + 1;
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(buffer.data() + at, buffer.data() + buffer.size(), length);
    // A length that runs to the end of the buffer may continue in bytes still to come, as may a
    // buffer ending right after the second space, so it waits.
    if (end == buffer.data() + buffer.size()) return {};
    if (error != std::errc() || length > max_relp_frame_data) throw relp_frame_error("garbled frame");
    at = static_cast<std::size_t>(end - buffer.data());
    const bool has_data = buffer[at] == ' ';
    // Only an empty frame may leave out the space after its length, as in "1 rsp 0\n".
    if (!has_data && length != 0) throw relp_frame_error("garbled frame");
    const std::size_t data_at = has_data ? at + 1 : at;
    // In "7 rsp 6 200 OK\n" the data starts at 8 and its line feed is at 14, so at least 15 bytes
    // are needed.
    if (buffer.size() < data_at + length + 1) return {};
    if (buffer[data_at + length] != '\n') throw relp_frame_error("garbled frame");
    // The transaction number is checked only once the whole frame is here.
    const std::optional<unsigned> txnr = number_of(std::string_view(buffer).substr(0, first), 9);
    if (!txnr) throw relp_frame_error("garbled frame");
    relp_frame result{*txnr, buffer.substr(first + 1, second - first - 1), buffer.substr(data_at, length)};
    buffer.erase(0, data_at + length + 1);
    return result;
}

std::string relp_frame_bytes(const relp_frame &frame) {
    std::string bytes = std::to_string(frame.txnr) + " " + frame.command + " " + std::to_string(frame.data.size());
    // Empty data gives "TXNR COMMAND 0\n" with no space, which take_relp_frame accepts.
    if (!frame.data.empty()) bytes += " " + frame.data;
    return bytes + "\n";
}

std::optional<unsigned> relp_status(const std::string &data) {
    // "200", "200 OK" and "200\n..." pass the length check; "2000" does not.
    if (data.size() < 3 || (data.size() > 3 && data[3] != ' ' && data[3] != '\n')) return {};
    return number_of(std::string_view(data).substr(0, 3), 3);
}

}  // namespace zephlog::tools
