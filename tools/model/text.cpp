#include "model/text.h"

#include <cstdio>

namespace zephlog::tools {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Calls `visit` with each UTF-8 sequence of `text` in turn, and with each byte that begins none alone (`valid`
// false then).
template <class Visit>
void walk_utf8(std::string_view text, Visit visit) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text.substr(at));
        visit(text.substr(at, length == 0 ? 1 : length), length != 0);
        at += length == 0 ? 1 : length;
    }
}

// Sequences that act on a terminal: C0 controls but the tab, DEL, and, though valid UTF-8, the C1 controls
// (U+0080 to U+009F, which include a one-character CSI) and the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069), which can make a line show other text than it holds.
bool acts_on_terminal(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    if (sequence.size() == 1) return (byte(0) < 0x20 && byte(0) != '\t') || byte(0) == 0x7F;
    if (sequence.size() == 2) return byte(0) == 0xC2 && byte(1) <= 0x9F;
    if (sequence.size() != 3 || byte(0) != 0xE2) return false;
    return (byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) ||
           (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9);
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    // The lead byte gives the length and the range of the second byte, which rules out overlong forms,
    // surrogates and code points above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

std::string printable(std::string_view line) {
    std::string out;
    walk_utf8(line, [&](std::string_view sequence, bool valid) {
        if (!valid || acts_on_terminal(sequence)) {
            for (char c : sequence) out += "\\x" + hex(std::string_view(&c, 1));
        } else {
            out.append(sequence);
        }
    });
    return out;
}

std::string json_escaped(std::string_view json) {
    std::string out;
    walk_utf8(json, [&](std::string_view sequence, bool valid) {
        if (!valid || !acts_on_terminal(sequence)) {
            out.append(sequence);
            return;
        }
        const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(sequence[i])); };
        const unsigned code = sequence.size() == 1   ? byte(0)
                              : sequence.size() == 2 ? (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu)
                                                     : (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
        out += escaped;
    });
    return out;
}

std::string as_utf8(std::string_view line, bool &replaced) {
    std::string out;
    walk_utf8(line, [&](std::string_view sequence, bool valid) {
        out.append(valid ? sequence : replacement);
        replaced = replaced || !valid;
    });
    return out;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

}  // namespace zephlog::tools
