// Any template against the nine fields: the expander must neither crash nor read past them, and the prefix's
// fixed buffer must keep exactly the first characters of the full expansion.
#include "compose/expand.h"
#include "fuzz_check.h"
#include "samples.h"

#include <array>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto &fields = zephlog::test::sample_fields;
    const std::string_view tmpl(reinterpret_cast<const char *>(data), size);
    std::string out;
    const bool expanded = zephlog::expand_inserts(tmpl, fields, out);
    FUZZ_CHECK(!expanded || !out.empty());  // a success has output
    zephlog::prefix_text prefix;
    FUZZ_CHECK(zephlog::expand_inserts(tmpl, fields, prefix) == expanded);
    FUZZ_CHECK(!expanded || prefix.view() == std::string_view(out).substr(0, zephlog::prefix_text::capacity));
    return 0;
}
