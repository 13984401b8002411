// The template expander: the application's prefix template and its inserts, as the system message formatter
// expands them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zephlog {

// Expands `tmpl` with the system message formatter's insert syntax (%1..%99, %n!fmt!, %0, %n, %r, %t, and the
// escapes), line breaks written as CR LF. Returns false when the expansion fails: a bad escape, an insert beyond
// `inserts`, or an empty result. The portable expander, the same on every OS.
bool expand_inserts(std::string_view tmpl, std::span<const std::string_view> inserts, std::string &out);

// The prefix template expanded: by the portable expander, and where the system has a message formatter, by that
// formatter too, whose result then counts. False when either fails.
bool expand_template(std::string_view tmpl, std::span<const std::string_view> inserts, std::string &out);

}  // namespace zephlog
