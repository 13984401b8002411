// Matching message lines with a regular expression, as journalctl --grep does.
#pragma once

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zephlog::tools {

// A pattern that does not compile; what() quotes the pattern and says what is wrong at which position.
class pattern_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A match that PCRE2 gave up on: the pattern backtracks more than the limits allow on this text. It is neither a
// match nor a mismatch, so the record cannot be said to pass; what() names the limit.
class match_limit_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// journalctl's rule: a pattern without a capital letter ignores case.
inline bool ignores_case(std::string_view pattern) {
    return std::none_of(pattern.begin(), pattern.end(),
                        [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; });
}

// A Perl-compatible regular expression (PCRE2) over UTF-8 (on Windows an ECMAScript one, see grep_std.cpp). It ignores case when it has no capital letter. Lines
// that are not valid UTF-8 (an old code page) are still searched around the bytes that are not: those match nothing.
class line_pattern {
public:
    explicit line_pattern(const std::string &pattern);  // throws pattern_error
    ~line_pattern();
    line_pattern(const line_pattern &) = delete;
    line_pattern &operator=(const line_pattern &) = delete;

    // Whether the pattern matches somewhere in `text` (the record's lines joined by line feeds; ^ and $ match at
    // each line). Throws match_limit_error when the search runs past its limits, so that no pattern takes minutes
    // and a search cut short is never taken for "no match".
    bool found_in(std::string_view text) const;

private:
    struct compiled;
    std::unique_ptr<compiled> compiled_;
};

}  // namespace zephlog::tools
