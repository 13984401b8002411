// Text as it reaches a terminal or a JSON line: the one walk over UTF-8 sequences, and what each output makes of
// the bytes that are not UTF-8 or that would act on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephlog::tools {

// The length of the valid UTF-8 sequence that starts `text`; 0 when it starts with a byte that begins none.
std::size_t utf8_sequence_length(std::string_view text);

// A line as it may reach a terminal: valid UTF-8 as it is, but every control, bidirectional override and byte
// that is not UTF-8 as \xHH.
std::string printable(std::string_view line);

// JSON text (valid UTF-8, its C0 controls escaped already) with what printable() escapes written as \uXXXX too:
// DEL, the C1 controls and the bidirectional controls. JSON reads the same string back; a terminal or a viewer
// that shows the JSON is not driven or reordered by it.
std::string json_escaped(std::string_view json);

// Valid UTF-8 as it is, every other byte as U+FFFD; `replaced` is set when any was.
std::string as_utf8(std::string_view line, bool &replaced);

// Every byte of `bytes` as two lowercase hexadecimal digits.
std::string hex(std::string_view bytes);

}  // namespace zephlog::tools
