// Any bytes as a cursor file's text: a cursor that is taken must be written back as text that names the same place,
// and nothing outside the text may be read.
#include "fuzz_check.h"
#include "reading/cursor.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (const auto at = zephlog::tools::parse_cursor(text)) {
        const std::string again = zephlog::tools::cursor_text(*at);
        FUZZ_CHECK(zephlog::tools::parse_cursor(again) == at);
        FUZZ_CHECK(again.back() == '\n');
    }
    return 0;
}
