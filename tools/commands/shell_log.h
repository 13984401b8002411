// Logging an entry from a shell script, as logger(1) does for syslog.
#pragma once

#include "compose/line.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephlog::tools {

// At most this many arguments reach the library, as many as a positional message can take.
inline constexpr std::size_t max_shell_arguments = max_positional_args;

// How many string arguments `message` consumes in the mode the library picks for it: one per key %1%, %2%, ...
// (positional), one per %s (printf), none (word for word). Throws std::invalid_argument for a printf message with
// a conversion other than %s: the shell hands over only strings, and the library would read them as numbers.
std::size_t arguments_taken(std::string_view message);

// A logging call with the library's signature: dll_zeph_log_error, or in tests one that logs elsewhere.
using log_call = std::int32_t (*)(int entry_type, int error_number, const char *message, ...);

// Stores one entry through `log` and returns its time. Throws std::invalid_argument, having logged nothing, when
// `args` are not exactly what the message takes. Type 5 shows the fatal box and ends the process (status 255).
std::int32_t log_from_shell(int type, int number, const std::string &message, const std::vector<std::string> &args,
                            log_call log);

// Stores `text` as the entry's message exactly as written, `%` signs included (it goes through "%s").
std::int32_t log_literally(int type, int number, const std::string &text, log_call log);

// What `zephlog log` is asked to store: a message with its arguments, a message alone (stored as written, as
// logger(1) stores it, whatever % signs it holds), or, without a message, each line of standard input that is not
// blank as one entry stored as written. `literal` (-m) refuses arguments.
struct shell_entry {
    int type = 0;
    int number = 0;
    std::optional<std::string> message;
    std::vector<std::string> args;
    bool literal = false;
};

// Stores `entry` through `log`, reading `input` when it has no message, and returns how many entries it stored.
// Throws std::invalid_argument, having logged nothing, for arguments the message does not take. What the record
// cannot keep (a line beyond 78 characters, lines beyond the third, a line of input cut at a NUL byte) is stored
// cut, as the library cuts it, with one warning line for the entry on `warnings`.
std::size_t log_shell_entry(const shell_entry &entry, std::istream &input, std::ostream &warnings, log_call log);

// The warning for a message whose lines are `text` (the message as the library composes it, line feeds between
// its lines): what the record cannot keep of it. Empty when it keeps all.
std::string cut_warning(std::string_view text);

// Composes the entry's line as the library would, without storing it: throws what log_shell_entry() or the
// library would throw for the message (std::invalid_argument, boost::io::format_error), so that a wrong command line
// is told apart from a file that cannot be written before anything is logged.
void check_shell_entry(const shell_entry &entry);

}  // namespace zephlog::tools
