// The frames of RELP as they come from a collector, parsed apart from the connection so that any bytes a peer
// sends can be tried against the parser alone:
//
//   TXNR SP COMMAND SP DATALEN [SP DATA] LF
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace zephlog::tools {

inline constexpr std::size_t max_relp_frame_data = 128 * 1024;

struct relp_frame {
    unsigned txnr = 0;
    std::string command;
    std::string data;
    bool operator==(const relp_frame &) const = default;
};

// Bytes that are no RELP frame; what() says what was found.
class relp_frame_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes one frame from the front of `buffer`; nothing while the frame is incomplete. Throws relp_frame_error when
// the front of `buffer` cannot begin a frame: a TLS record, a transaction number that is not 1 to 9 digits, a
// length over max_relp_frame_data or that disagrees with the data.
std::optional<relp_frame> take_relp_frame(std::string &buffer);

// The frame as it is written on the wire.
std::string relp_frame_bytes(const relp_frame &frame);

// The status an answer's data starts with: exactly three digits, then its end, a space and a message for people,
// or a line feed and the command's data.
std::optional<unsigned> relp_status(const std::string &data);

}  // namespace zephlog::tools
