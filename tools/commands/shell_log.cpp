/*
 * Turns a `zephlog log` request into stored entries through a caller-given logging call.
 * log_shell_entry picks the path: each non-blank line of standard input, or a message without
 * arguments, goes through log_literally; a message with arguments is first composed by
 * composed_text, which only builds the cut warning, then stored by log_from_shell. log_from_shell
 * checks the argument count against arguments_taken before it calls anything. compose_only writes
 * into the shared `composed` line, which composed_text then reads; check_shell_entry runs the
 * whole path with compose_only so errors surface before anything is stored.
 */
#include "commands/shell_log.h"

#include "compose/line.h"
#include "store/format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <ostream>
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

// What compose_only() composed last.
entry_line composed;

// A logging call that composes the line and stores nothing.
std::int32_t compose_only(int, int, const char *message, ...) {
    std::va_list args;
    va_start(args, message);
    // va_end must run on every path, so an exception from compose_line is caught only to end the
    // list and is then rethrown.
    try {
        compose_line(composed, "", message, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return 0;
}

// Stands for a line feed while the whole message is composed on one line: the library keeps three lines only.
constexpr char line_feed_mark = '\x1e';

std::string with_line_feeds_marked(std::string text) {
    std::replace(text.begin(), text.end(), '\n', line_feed_mark);
    return text;
}

// The message's lines as the library composes them before it keeps three: the message and its arguments with
// their line feeds marked, composed on one line, the marks turned back into line feeds.
std::string composed_text(const std::string &message, const std::vector<std::string> &args) {
    std::vector<std::string> marked;
    for (const std::string &arg : args) marked.push_back(with_line_feeds_marked(arg));
    log_from_shell(0, 0, with_line_feeds_marked(message), marked, compose_only);
    std::string text(composed.line(0));
    std::replace(text.begin(), text.end(), line_feed_mark, '\n');
    return text;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

void warn(std::ostream &warnings, const std::string &where, const std::string &what) {
    if (!what.empty()) warnings << "zephlog: log: " << where << what << '\n';
}

}  // namespace

std::string cut_warning(std::string_view text) {
    // Width limit for each kept line; the warning text gives the limit as 78 characters.
    constexpr std::size_t kept_width = store::line_slot_size - 1;
    std::vector<std::string_view> lines;
    // Splits on line feeds, keeping empty pieces: "x\ny" gives "x" and "y", and text without a
    // line feed gives one line.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::string cuts;
    // Only the lines the record keeps are checked for width; lines past max_lines are reported
    // once, as a count.
    for (std::size_t i = 0; i < std::min<std::size_t>(lines.size(), max_lines); ++i) {
        if (lines[i].size() <= kept_width) continue;
        cuts += (cuts.empty() ? "" : ", ") + std::string("line ") + std::to_string(i + 1) + " cut from " +
                std::to_string(lines[i].size()) + " to " + std::to_string(kept_width) + " characters";
    }
    if (lines.size() > max_lines) {
        cuts += (cuts.empty() ? "" : ", ") + std::to_string(lines.size() - max_lines) + " line(s) after the third "
                "dropped";
    }
    return cuts.empty() ? "" : "stored cut: " + cuts + " (a record keeps 3 lines of 78 characters)";
}

std::size_t arguments_taken(std::string_view message) {
    switch (choose_mode(message)) {
    case message_mode::positional: return static_cast<std::size_t>(positional_argument_count(message));
    case message_mode::printf: return string_conversions(message);
    case message_mode::verbatim: return 0;
    }
    // Reached only for a value outside the three modes.
    return 0;
}

std::int32_t log_from_shell(int type, int number, const std::string &message, const std::vector<std::string> &args,
                            log_call log) {
    // Both checks come before `log` is called, so a wrong count throws with nothing stored.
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
    // Slots past `taken` point to an empty literal, so every pointer passed is valid even though
    // the library never reads them.
    a.fill("");
    for (std::size_t i = 0; i < args.size(); ++i) a[i] = args[i].c_str();
    return log(type, number, message.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
               a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19]);
}

std::int32_t log_literally(int type, int number, const std::string &text, log_call log) {
    // The text is the argument of "%s", so its % signs are never read as conversions.
    return log(type, number, "%s", text.c_str());
}

void check_shell_entry(const shell_entry &entry) {
    // An empty input stream: when there is no message the loop reads nothing, and any warnings are
    // discarded.
    std::istringstream no_input;
    std::ostringstream no_warnings;
    log_shell_entry(entry, no_input, no_warnings, compose_only);
}

std::size_t log_shell_entry(const shell_entry &entry, std::istream &input, std::ostream &warnings, log_call log) {
    if (!entry.message) {
        if (!entry.args.empty()) throw std::invalid_argument("ARG needs a MESSAGE");
        std::size_t stored = 0, number = 0;
        // `number` counts blank lines too, so a warning names the line as it stands in the input.
        for (std::string line; std::getline(input, line);) {
            ++number;
            if (blank(line)) continue;
            const std::string where = "line " + std::to_string(number) + " of standard input ";
            const std::size_t nul = line.find('\0');
            if (nul != std::string::npos) {
                warn(warnings, where, "holds a NUL byte: stored up to it, " + std::to_string(line.size() - nul) +
                                          " byte(s) dropped");
                // Example: "ab\0cd" has size 5 and its NUL at 2, so 3 bytes are reported dropped
                // and "ab" is stored.
                line.resize(nul);
            }
            warn(warnings, where, cut_warning(line));
            log_literally(entry.type, entry.number, line, log);
            ++stored;
        }
        return stored;
    }
    // --text stores the message as written, so arguments have nothing to fill.
    if (entry.literal && !entry.args.empty()) throw std::invalid_argument("--text takes the message alone, no ARG");
    if (entry.args.empty()) {
        log_literally(entry.type, entry.number, *entry.message, log);
        warn(warnings, "", cut_warning(*entry.message));
    } else {
        // The warning is composed before storing, so a message that fails to compose throws with
        // nothing logged.
        const std::string warning = cut_warning(composed_text(*entry.message, entry.args));
        log_from_shell(entry.type, entry.number, *entry.message, entry.args, log);
        warn(warnings, "", warning);
    }
    return 1;
}

}  // namespace zephlog::tools
