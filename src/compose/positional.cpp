// Positional messages. A message made only of plain keys and "%%", fed exactly as many arguments as its highest
// key, is a plain substitution, written here straight into the line; every other message goes to Boost.Format,
// whose results and exceptions it keeps.
#include "compose/positional.h"

#include <boost/format.hpp>
#include <boost/version.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <locale>
#include <ostream>
#include <span>
#include <string>

namespace zephlog {
namespace {

// The guard below walks a message with Boost.Format's own parsing functions, as version 1.74 has them: another
// version must be checked against it before it is used.
static_assert(BOOST_VERSION == 107400, "check message_guard against this Boost.Format version");

// Boost.Format pads each directive to its full width before the result is cut to the line, so a width (or a
// tabulation column) beyond what a line can show only costs time and memory: "%1$999999999s" builds a gigabyte.
inline constexpr std::streamsize widest_shown = line_size;

// Boost.Format trusts two things about a message that need not hold, and its parser then writes past its own
// table or overflows an int. Such messages are refused here, as ill-formed ones, before the formatter sees them.
// 1. It sizes its table of directives by a quick scan of the message, then fills the table with its full parser.
//    The two disagree when a directive takes a '%' as its own character: in "%1% %T%%-%%" the tab directive takes
//    the '%' as its fill character, so the parser finds directives where the scan saw "%%".
// 2. It reads the numbers of a directive (argument, width, precision) into an int without a bound.
// On the way the guard counts the formatter's directives and notes whether any asks for a width beyond a line.
class message_guard {
public:
    explicit message_guard(const std::string &message) : message_(message) {}

    void check() {
        for (std::size_t pos = message_.find('%'); pos != std::string::npos; pos = message_.find('%', pos)) {
            if (pos + 1 < message_.size() && message_[pos + 1] == '%') {
                pos += 2;
                continue;
            }
            pos = check_directive(pos + 1);
        }
    }

    int directives() const { return filled_; }
    bool has_wide_directive() const { return wide_; }

private:
    static constexpr std::size_t max_digits = 9;  // any number of nine digits fits an int

    using item_type = boost::io::detail::format_item<char, std::char_traits<char>, std::allocator<char>>;

    // Checks the directive that starts after the '%' at `pos - 1`; returns where the parser goes on.
    std::size_t check_directive(std::size_t pos) {
        if (!numbers_fit(pos)) refuse(pos);
        if (filled_ >= table_size()) refuse(pos);
        std::size_t end = pos;
        while (end < message_.size() && message_[end] >= '0' && message_[end] <= '9') ++end;
        if (end > pos && end < message_.size() && message_[end] == '%') {  // "%N%": read alike by scan and parser
            ++filled_;
            return end + 1;
        }
        plain_only_ = false;
        auto it = message_.begin() + static_cast<std::ptrdiff_t>(pos);
        item_.reset(' ');
        if (boost::io::detail::parse_printf_directive(it, message_.end(), &item_, facet_, pos, 0) &&
            item_.argN_ != item_type::argN_ignored) {
            ++filled_;
        }
        // An ignored directive ("%5n") leaves its width to the next one in the formatter's table: count it too.
        wide_ = wide_ || item_.fmtstate_.width_ > widest_shown;
        return static_cast<std::size_t>(it - message_.begin());
    }

    // The numbers of a directive stand in its first characters, among its flags and the '*' it skips before a
    // width or a precision.
    bool numbers_fit(std::size_t pos) const {
        std::size_t digits = 0;
        for (; pos < message_.size() && std::string_view("|$-+=_ #'.*0123456789").find(message_[pos]) != std::string_view::npos; ++pos) {
            digits = message_[pos] >= '0' && message_[pos] <= '9' ? digits + 1 : 0;
            if (digits > max_digits) return false;
        }
        return true;
    }

    // While every directive so far was "%N%", the scan and the parser agree: the table is large enough.
    int table_size() {
        if (plain_only_) return std::numeric_limits<int>::max();
        if (table_size_ < 0) {
            table_size_ = boost::io::detail::upper_bound_from_fstring(message_, '%', facet_, boost::io::all_error_bits);
        }
        return table_size_;
    }

    // Thrown as Boost.Format throws its own, so that callers see the same type.
    [[noreturn]] void refuse(std::size_t pos) const {
        boost::throw_exception(boost::io::bad_format_string(pos, message_.size()));
    }

    const std::string &message_;
    const std::ctype<char> &facet_ = std::use_facet<std::ctype<char>>(std::locale());
    item_type item_{' '};
    int filled_ = 0;
    int table_size_ = -1;
    bool plain_only_ = true;
    bool wide_ = false;
};

// A stream manipulator that lowers the stream's width to `most`; Boost.Format applies it to a directive's state.
struct width_limit {
    std::streamsize most;
};

std::ostream &operator<<(std::ostream &stream, width_limit limit) {
    if (stream.width() > limit.most) stream.width(limit.most);
    return stream;
}

// Widths from this bound up all show the same first `limit` characters. A directive padded to such a width shows
// up to the cut either fill only (right-aligned: width - n fill characters before its n; centred: half of them;
// zero-padded, where two passes compare the padded and the bare text, the fill of both covers the text) or its
// text and then fill (left-aligned). A tabulation column beyond the line only adds fill after the cut.
std::streamsize width_bound(std::size_t limit, std::span<const char *const> args) {
    std::size_t longest = 0;
    for (const char *arg : args) longest = std::max(longest, std::strlen(arg));
    return static_cast<std::streamsize>(2 * (limit + longest + 1));
}

// Lowers every directive's width to `most`. The guard counted the formatter's directives; out_of_range is kept
// out of the exception mask meanwhile so that this can never raise an exception Boost.Format would not.
void limit_widths(boost::format &formatter, int directives, std::streamsize most) {
    const unsigned char mask = formatter.exceptions(boost::io::all_error_bits & ~boost::io::out_of_range_bit);
    for (int item = 1; item <= directives; ++item) formatter.modify_item(item, width_limit{most});
    formatter.exceptions(mask);
}

std::size_t copy_bounded(char *out, std::size_t limit, std::string_view text) {
    text = text.substr(0, limit);
    std::memcpy(out, text.data(), text.size());
    return text.size();
}

std::size_t write_formatted(char *out, std::size_t limit, const char *message, std::span<const char *const> args) {
    const std::string text = message;
    message_guard guard(text);
    guard.check();
    boost::format formatter(text);
    if (guard.has_wide_directive()) limit_widths(formatter, guard.directives(), width_bound(limit, args));
    for (const char *arg : args) formatter % arg;
    return copy_bounded(out, limit, formatter.str());
}

// Substitutes the keys of a message that plain_key_count accepted; stops at `limit` characters.
std::size_t write_substituted(char *out, std::size_t limit, std::string_view message,
                              std::span<const char *const> args) {
    std::size_t length = 0;
    const auto append = [&](const char *text, std::size_t size) {
        size = std::min(size, limit - length);
        std::memcpy(out + length, text, size);
        length += size;
    };
    std::size_t pos = 0;
    while (pos < message.size() && length < limit) {
        const std::size_t mark = std::min(message.find('%', pos), message.size());
        append(message.data() + pos, mark - pos);
        if (mark == message.size()) break;
        if (message[mark + 1] == '%') {
            append("%", 1);
            pos = mark + 2;
            continue;
        }
        std::size_t key = 0;
        for (pos = mark + 1; message[pos] != '%'; ++pos) key = key * 10 + static_cast<std::size_t>(message[pos] - '0');
        ++pos;
        const char *arg = args[key - 1];
        append(arg, strnlen(arg, limit - length));
    }
    return length;
}

}  // namespace

std::optional<int> plain_key_count(std::string_view message) {
    int highest = 0;
    for (std::size_t pos = message.find('%'); pos != std::string_view::npos; pos = message.find('%', pos)) {
        ++pos;
        if (pos < message.size() && message[pos] == '%') {
            ++pos;
            continue;
        }
        const std::size_t first = pos;
        int key = 0;
        for (; pos < message.size() && pos - first < 2 && message[pos] >= '0' && message[pos] <= '9'; ++pos) {
            key = key * 10 + (message[pos] - '0');
        }
        if (pos == first || message[first] == '0' || key > max_positional_args || pos == message.size() ||
            message[pos] != '%') {
            return std::nullopt;
        }
        ++pos;
        highest = std::max(highest, key);
    }
    return highest;
}

std::size_t write_positional(char *out, std::size_t limit, const char *message_text, std::va_list args) {
    const std::string_view message = message_text;
    // Every argument is fed as a string; a null one as the text the C library prints for it.
    std::array<const char *, max_positional_args> fed;
    const int count = positional_argument_count(message);
    for (int n = 0; n < count; ++n) {
        const char *arg = va_arg(args, const char *);
        fed[static_cast<std::size_t>(n)] = arg != nullptr ? arg : "(null)";
    }
    const std::span<const char *const> fed_args(fed.data(), static_cast<std::size_t>(count));
    // Any other count makes Boost.Format report too many or too few arguments.
    if (plain_key_count(message) == count) return write_substituted(out, limit, message, fed_args);
    return write_formatted(out, limit, message_text, fed_args);
}

}  // namespace zephlog
