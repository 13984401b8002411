#include "model/grep.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace zephlog::tools {

struct line_pattern::compiled {
    pcre2_code *code = nullptr;
    pcre2_match_data *match = nullptr;
    pcre2_match_context *limits = nullptr;

    ~compiled() {
        pcre2_match_context_free(limits);
        pcre2_match_data_free(match);
        pcre2_code_free(code);
    }
};

namespace {

// A record holds at most three lines of 78 characters: an honest pattern needs a tiny fraction of these, and a
// pattern that backtracks exponentially reaches them within milliseconds instead of running for minutes.
constexpr std::uint32_t match_limit = 1'000'000;
constexpr std::uint32_t depth_limit = 10'000;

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
    if (compiled_->code == nullptr) {
        throw pattern_error("--grep: the pattern '" + pattern + "' is not valid at position " +
                            std::to_string(offset) + ": " + error_text(error));
    }
    // The JIT where the processor has one; the interpreter, with the same limits, where not.
    pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
    compiled_->match = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
    compiled_->limits = pcre2_match_context_create(nullptr);
    if (compiled_->match == nullptr || compiled_->limits == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(compiled_->limits, match_limit);
    pcre2_set_depth_limit(compiled_->limits, depth_limit);
}

line_pattern::~line_pattern() = default;

bool line_pattern::found_in(std::string_view text) const {
    const int result = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                                   compiled_->match, compiled_->limits);
    if (result >= 0) return true;
    if (result == PCRE2_ERROR_NOMATCH) return false;
    if (result == PCRE2_ERROR_MATCHLIMIT || result == PCRE2_ERROR_DEPTHLIMIT || result == PCRE2_ERROR_HEAPLIMIT) {
        throw match_limit_error("--grep: the pattern gave up on this record after PCRE2's " +
                                std::string(result == PCRE2_ERROR_MATCHLIMIT ? "match limit (" +
                                                                                   std::to_string(match_limit)
                                                                             : "depth limit (" +
                                                                                   std::to_string(depth_limit)) +
                                "); a simpler pattern (fewer nested repeats) can decide it");
    }
    throw match_limit_error("--grep: the pattern cannot be matched against this record: " + error_text(result));
}

}  // namespace zephlog::tools
