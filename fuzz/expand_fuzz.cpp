// Any template against the nine fields: the expander must neither crash nor read past them.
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
    FUZZ_CHECK(!zephlog::expand_inserts(tmpl, fields, out) || !out.empty());  // a success has output
    return 0;
}
