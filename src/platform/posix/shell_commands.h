// Commands for an administrator to paste into a shell, as the library's fatal box and the command's hints give
// them: one a line, each word as the shell reads it back, in the order they must run.
#pragma once

#include <string>
#include <vector>

namespace zephlog::platform {

// `word` as the shell reads it back: as it is when it holds nothing the shell treats specially, else in single
// quotes.
inline std::string shell_word(const std::string &word) {
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                "0123456789_-./:=@%+,") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// "To fix it, run as root:", the commands indented by four spaces, one a line, and `then` on a line of its own.
inline std::string root_commands(const std::vector<std::string> &commands, const std::string &then) {
    std::string text = "To fix it, run as root:\n";
    for (const std::string &command : commands) text += "    " + command + "\n";
    return text + then;
}

}  // namespace zephlog::platform
