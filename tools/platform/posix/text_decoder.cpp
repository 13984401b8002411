// Text in other code pages on POSIX systems, through iconv.
#include "platform/tool_services.h"

#include <iconv.h>

#include <cerrno>

namespace zephlog::platform {
namespace {

bool names_utf8(std::string name) {
    for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name == "utf-8" || name == "utf8";
}

class identity_decoder : public text_decoder {
public:
    std::string to_utf8(std::string_view text) const override { return std::string(text); }
};

class iconv_decoder : public text_decoder {
public:
    explicit iconv_decoder(iconv_t converter) : converter_(converter) {}
    ~iconv_decoder() override { iconv_close(converter_); }
    iconv_decoder(const iconv_decoder &) = delete;
    iconv_decoder &operator=(const iconv_decoder &) = delete;

    std::string to_utf8(std::string_view text) const override {
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);  // a fresh start: the last call may have cut a sequence
        std::string out;
        char buffer[1024];
        char *in = const_cast<char *>(text.data());
        std::size_t left = text.size();
        while (left > 0) {
            char *to = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t done = iconv(converter_, &in, &left, &to, &room);
            out.append(buffer, static_cast<std::size_t>(to - buffer));
            if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
            // A byte the code page does not define (EILSEQ), or a sequence cut off at the end (EINVAL): kept.
            out += *in++;
            --left;
            iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t converter_;  // one thread at a time, as the command has
};

}  // namespace

std::optional<std::shared_ptr<const text_decoder>> find_decoder(const std::string &name) {
    if (names_utf8(name)) return std::make_shared<identity_decoder>();
    const iconv_t converter = iconv_open("UTF-8", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return {};
    return std::make_shared<iconv_decoder>(converter);
}

std::shared_ptr<const text_decoder> default_decoder() { return nullptr; }

std::string argument_in_utf8(const std::string &argument) { return argument; }

}  // namespace zephlog::platform
