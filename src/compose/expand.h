// The template expander: the application's prefix template and its inserts, as the system message formatter
// expands them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zephlog {

// An expanded prefix, in a buffer of its own: the first `capacity` characters, which is all an entry line can
// show; what goes beyond is dropped. It has the few operations of std::string that the expander uses.
class prefix_text {
public:
    static constexpr std::size_t capacity = 1023;  // line_size - 1

    void clear() { length_ = 0; }
    bool empty() const { return length_ == 0; }
    std::string_view view() const { return {text_.data(), length_}; }
    std::span<char> buffer() { return text_; }
    void resize(std::size_t length) { length_ = std::min(length, capacity); }

    prefix_text &operator+=(char c) {
        if (length_ < capacity) text_[length_++] = c;
        return *this;
    }
    prefix_text &operator+=(std::string_view text) { return append(text); }
    // The pieces of a prefix are a few characters each: copied in place, not through a library call.
    prefix_text &append(std::string_view text) {
        const std::size_t size = std::min(text.size(), capacity - length_);
        for (std::size_t i = 0; i < size; ++i) text_[length_ + i] = text[i];
        length_ += size;
        return *this;
    }
    prefix_text &append(std::size_t count, char c) {
        const std::size_t size = std::min(count, capacity - length_);
        for (std::size_t i = 0; i < size; ++i) text_[length_ + i] = c;
        length_ += size;
        return *this;
    }

private:
    std::array<char, capacity> text_;  // not cleared: only the first length_ characters count
    std::size_t length_ = 0;
};

// Expands `tmpl` with the system message formatter's insert syntax (%1..%99, %n!fmt!, %0, %n, %r, %t, and the
// escapes), line breaks written as CR LF. Returns false when the expansion fails: a bad escape, an insert beyond
// `inserts`, or an empty result. The portable expander, the same on every OS.
bool expand_inserts(std::string_view tmpl, std::span<const std::string_view> inserts, std::string &out);
bool expand_inserts(std::string_view tmpl, std::span<const std::string_view> inserts, prefix_text &out);

// The prefix template expanded: by the portable expander, and where the system has a message formatter, by that
// formatter too, whose result then counts. False when either fails.
bool expand_template(std::string_view tmpl, std::span<const std::string_view> inserts, prefix_text &out);

}  // namespace zephlog
