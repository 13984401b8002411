/*
 * Turns a shell command's message and string arguments into a single call of a logging function,
 * after checking that the number of arguments matches what the message asks for. The message's
 * mode sets that number: positional %1%, %2%, ... markers, printf %s conversions, or none for a
 * verbatim message. log_shell_entry picks the path: each input line as written, the --text message
 * as written, or the formatted call. check_shell_entry runs the same path with a call that
 * composes the line and then drops it, so a bad message fails before anything is stored.
 */
#include "writing/shell_log.h"

#include "compose/line.h"

#include <array>
#include <cctype>
#include <cstdarg>
#include <sstream>
#include <stdexcept>

namespace zephlog::tools {
namespace {

// Counts the %s conversions; anything else but %% is refused.
std::size_t string_conversions(std::string_view message) {
    const std::optional<std::size_t> count = printf_string_conversions(message);
    if (!count) {
        throw std::invalid_argument(
            "a printf-style message takes only %s conversions from the shell (flags, width and precision "
            "allowed); write %% for a percent sign, use positional %1%, %2%, ..., or --text to store the message as "
            "written");
    }
    return *count;
}

// A logging call that composes the line and stores nothing.
std::int32_t compose_only(int, int, const char *message, ...) {
    std::va_list args;
    va_start(args, message);
    entry_line line;
    try {
        compose_line(line, "", message, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return 0;
}

}  // namespace

std::size_t arguments_taken(std::string_view message) {
    switch (choose_mode(message)) {
    case message_mode::positional: return static_cast<std::size_t>(positional_argument_count(message));
    case message_mode::printf: return string_conversions(message);
    case message_mode::verbatim: return 0;
    }
    return 0;
}

std::int32_t log_from_shell(int type, int number, const std::string &message, const std::vector<std::string> &args,
                            log_call log) {
    const std::size_t taken = arguments_taken(message);
    if (taken > max_shell_arguments) {
        throw std::invalid_argument("the message takes " + std::to_string(taken) + " arguments, more than " +
                                    std::to_string(max_shell_arguments));
    }
    if (args.size() != taken) {
        throw std::invalid_argument("the message takes " + std::to_string(taken) + " argument(s), " +
                                    std::to_string(args.size()) + " given");
    }
    // A variadic call cannot be built at run time, so every call passes all twenty slots; the library reads only
    // the first `taken`, all of them real strings.
    std::array<const char *, max_shell_arguments> a;
    // Empty strings fill the unused slots, so each pointer passed is valid. For example, "%s on
    // %s" with disk and host takes 2, sets a[0] and a[1], and leaves the other eighteen empty.
    a.fill("");
    for (std::size_t i = 0; i < args.size(); ++i) a[i] = args[i].c_str();
    return log(type, number, message.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
               a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19]);
}

std::int32_t log_literally(int type, int number, const std::string &text, log_call log) {
    // The text goes in as the argument to "%s", so its percent signs are never read as
    // conversions: "50% done" is stored as written.
    return log(type, number, "%s", text.c_str());
}

void check_shell_entry(const shell_entry &entry) {
    // With empty input, an entry without a message stores no lines, so only its ARG rule is
    // checked.
    std::istringstream no_input;
    log_shell_entry(entry, no_input, compose_only);
}

std::size_t log_shell_entry(const shell_entry &entry, std::istream &input, log_call log) {
    if (!entry.message) {
        if (!entry.args.empty()) throw std::invalid_argument("ARG needs a MESSAGE");
        std::size_t stored = 0;
        // getline drops the newline. Each line, including an empty one, becomes one entry, and the
        // count returned is the number of lines read.
        for (std::string line; std::getline(input, line); ++stored) log_literally(entry.type, entry.number, line, log);
        return stored;
    }
    if (entry.literal) {
        if (!entry.args.empty()) throw std::invalid_argument("--text takes the message alone, no ARG");
        log_literally(entry.type, entry.number, *entry.message, log);
    } else {
        log_from_shell(entry.type, entry.number, *entry.message, entry.args, log);
    }
    return 1;
}

}  // namespace zephlog::tools
