// Text in other code pages on Windows, through MultiByteToWideChar; code pages are named as cp1252,
// windows-1252, 1252, latin1 (28591) or utf-8 (65001).
#include "platform/tool_services.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zephlog::platform {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// The code page `name` stands for; 0 for none.
UINT code_page_of(const std::string &name) {
    // Lowercased first, so CP1252, Windows-1252 and UTF-8 match the same keys as their lowercase
    // forms.
    const std::string key = lower(name);
    if (key == "utf-8" || key == "utf8") return CP_UTF8;
    if (key == "latin1" || key == "latin-1" || key == "iso-8859-1" || key == "iso8859-1") return 28591;
    // Each prefix is stripped at most once, in this order: windows-1252 and cp1252 both leave
    // 1252, and a bare 1252 stays as it is.
    std::string_view number = key;
    for (std::string_view prefix : {"cp", "windows-"}) {
        if (number.substr(0, prefix.size()) == prefix) number.remove_prefix(prefix.size());
    }
    UINT page = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), page);
    // The rest must be all digits and nonzero: 1252x stops before the x and gives 0, and a number
    // too large for UINT fails with an error.
    if (error != std::errc() || end != number.data() + number.size() || page == 0) return 0;
    // A number is taken only when the system knows that code page.
    return IsValidCodePage(page) ? page : 0;
}

// UTF-16 to UTF-8.
std::string narrow(const std::wstring &wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

class code_page_decoder : public text_decoder {
public:
    explicit code_page_decoder(UINT page) : page_(page) {}

    std::string to_utf8(std::string_view text) const override {
        // UTF-8 input is handed back as it is, without being checked.
        if (page_ == CP_UTF8) return std::string(text);
        std::string out;
        // Character by character, so that a byte the code page does not define is kept and the rest decoded.
        for (std::size_t at = 0; at < text.size();) {
            // Two bytes when the first is a lead byte of a double-byte code page and another byte
            // follows; a lead byte at the very end goes alone.
            const std::size_t length = at + 1 < text.size() && IsDBCSLeadByteEx(page_, static_cast<BYTE>(text[at]))
                                           ? 2
                                           : 1;
            wchar_t wide[2];
            // MB_ERR_INVALID_CHARS makes an undefined sequence fail with 0 rather than become a
            // replacement character.
            const int got = MultiByteToWideChar(page_, MB_ERR_INVALID_CHARS, text.data() + at,
                                                static_cast<int>(length), wide, 2);
            if (got > 0) {
                out += narrow(std::wstring(wide, static_cast<std::size_t>(got)));
            } else {
                // Only one byte is skipped, so after a failed pair its second byte is tried again
                // as the start of the next character.
                out += text[at];
                at += 1;
                continue;
            }
            at += length;
        }
        return out;
    }

private:
    UINT page_;
};

}  // namespace

std::optional<std::shared_ptr<const text_decoder>> find_decoder(const std::string &name) {
    const UINT page = code_page_of(name);
    // An empty optional when the name gives no usable code page.
    if (page == 0) return {};
    return std::make_shared<code_page_decoder>(page);
}

std::shared_ptr<const text_decoder> default_decoder() { return std::make_shared<code_page_decoder>(GetACP()); }

std::string argument_in_utf8(const std::string &argument) { return code_page_decoder(GetACP()).to_utf8(argument); }

}  // namespace zephlog::platform
