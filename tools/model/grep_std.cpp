// --grep on Windows: the standard library's ECMAScript expressions, since mingw-w64 has no PCRE2 here. The rules
// that do not depend on the engine are the same as with PCRE2: case is ignored when the pattern has no capital
// letter, and ^ and $ match at each line. The expression works on bytes: a letter beyond ASCII matches only as
// written, and a fault in the pattern is named without its position.
#include "model/grep.h"

#include <regex>

namespace zephlog::tools {

struct line_pattern::compiled {
    std::regex expression;
};

line_pattern::line_pattern(const std::string &pattern) {
    auto flags = std::regex::ECMAScript | std::regex::multiline;
    if (ignores_case(pattern)) flags |= std::regex::icase;
    try {
        compiled_ = std::make_unique<compiled>(compiled{std::regex(pattern, flags)});
    } catch (const std::regex_error &e) {
        throw pattern_error("--grep: the pattern '" + pattern + "' is not valid: " + e.what());
    }
}

line_pattern::~line_pattern() = default;

bool line_pattern::found_in(std::string_view text) const {
    try {
        return std::regex_search(text.begin(), text.end(), compiled_->expression);
    } catch (const std::regex_error &e) {  // the engine's own limits on backtracking and its stack
        throw match_limit_error(std::string("--grep: the pattern gave up on this record: ") + e.what());
    }
}

}  // namespace zephlog::tools
