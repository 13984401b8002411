// Positional messages against Boost.Format itself: the library's text (plain substitution or Boost.Format with its
// widths limited) must be Boost.Format's full result cut to the line, and its exceptions of the same types.
#include "compose/line.h"
#include "compose/positional.h"
#include "fuzz_check.h"

#include <boost/format.hpp>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

constexpr std::size_t arg_count = zephlog::max_positional_args;

struct outcome {
    std::string text;
    const std::type_info *error = nullptr;
};

outcome ours(std::size_t limit, const char *message, ...) {
    std::string out(limit, '\0');
    std::va_list args;
    va_start(args, message);
    outcome result;
    try {
        out.resize(zephlog::write_positional(out.data(), limit, message, args));
        result.text = out;
    } catch (const std::exception &e) {
        result.error = &typeid(e);
    }
    va_end(args);
    return result;
}

outcome boost_format(std::size_t limit, const std::string &message, const std::vector<std::string> &args) {
    outcome result;
    try {
        boost::format formatter(message);
        const auto fed = static_cast<std::size_t>(zephlog::positional_argument_count(message));
        for (std::size_t n = 0; n < fed; ++n) formatter % args[n].c_str();
        result.text = formatter.str().substr(0, limit);
    } catch (const std::exception &e) {
        result.error = &typeid(e);
    }
    return result;
}

// Five digits make widths that Boost.Format would take seconds to build in full: only the library runs then.
bool has_long_number(const std::string &message) {
    std::size_t digits = 0;
    for (const char c : message) {
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits >= 5) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The first byte chooses the room left in the line; then NUL-separated: the message, then the arguments.
    if (size == 0) return 0;
    const std::size_t limit = data[0] < 128 ? zephlog::line_size - 1 : data[0] - 128u;
    std::vector<std::string> parts;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const std::size_t text_size = size - 1;
    for (std::size_t start = 0; start <= text_size && parts.size() < 1 + arg_count;) {
        const void *nul = std::memchr(text + start, '\0', text_size - start);
        const std::size_t end =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nul) - text) : text_size;
        parts.emplace_back(text + start, end - start);
        start = end + 1;
    }
    parts.resize(1 + arg_count);
    const std::string message = parts[0];
    const std::vector<std::string> args(parts.begin() + 1, parts.end());
    std::array<const char *, arg_count> a;
    for (std::size_t i = 0; i < arg_count; ++i) a[i] = args[i].c_str();

    const outcome mine = ours(limit, message.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                              a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19]);
    FUZZ_CHECK(mine.error != nullptr || mine.text.size() <= limit);
    // The library refuses some messages that Boost.Format would mis-parse into memory it does not own: those
    // cannot be handed to Boost.Format here.
    if (mine.error != nullptr && *mine.error == typeid(boost::wrapexcept<boost::io::bad_format_string>)) return 0;
    if (has_long_number(message)) return 0;
    const outcome theirs = boost_format(limit, message, args);
    FUZZ_CHECK((mine.error == nullptr) == (theirs.error == nullptr));  // both throw or neither
    FUZZ_CHECK(mine.error != nullptr ? *mine.error == *theirs.error : mine.text == theirs.text);
    return 0;
}
