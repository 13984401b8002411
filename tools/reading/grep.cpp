/*
 * Wraps PCRE2's 8-bit API for --grep. The constructor compiles the pattern once, caseless when
 * ignores_case says so, and allocates one match-data block sized from it. found_in then reuses
 * that block for every search, and compiled owns both and frees them when the line_pattern goes.
 */
#include "reading/grep.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace zephlog::tools {

struct line_pattern::compiled {
    pcre2_code *code = nullptr;
    pcre2_match_data *match = nullptr;

    ~compiled() {
        pcre2_match_data_free(match);
        pcre2_code_free(code);
    }
};

namespace {

std::string error_text(int code) {
    PCRE2_UCHAR text[256];
    const int length = pcre2_get_error_message(code, text, sizeof text);
    return length < 0 ? "unknown error"
                      : std::string(reinterpret_cast<const char *>(text), static_cast<std::size_t>(length));
}

}  // namespace

line_pattern::line_pattern(const std::string &pattern) : compiled_(std::make_unique<compiled>()) {
    // PCRE2_MATCH_INVALID_UTF lets UTF-8 patterns search lines that hold other bytes too (old code pages); without it
    // such a line would be an error, not a mismatch.
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_MULTILINE;
    if (ignores_case(pattern)) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                    &offset, nullptr);
    // offset is the position in the pattern where compilation failed, shown with PCRE2's own
    // message.
    if (compiled_->code == nullptr) {
        throw pattern_error("--grep: the pattern '" + pattern + "' is not valid at position " +
                            std::to_string(offset) + ": " + error_text(error));
    }
    compiled_->match = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
    if (compiled_->match == nullptr) throw std::bad_alloc();
}

line_pattern::~line_pattern() = default;

// With PCRE2_MULTILINE, ^ and $ also match at each '\n' of a joined message. Any negative result,
// whether no match or a matching error, reads as not found.
bool line_pattern::found_in(std::string_view text) const {
    return pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       compiled_->match, nullptr) >= 0;
}

}  // namespace zephlog::tools
