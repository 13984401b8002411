// Any bytes from a RELP peer: the parser takes whole frames or refuses, never reads outside the buffer, and every
// frame it takes is written back as bytes that parse to the same frame.
#include "fuzz_check.h"
#include "shipping/relp_frame.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace zephlog::tools;
    std::string buffer(reinterpret_cast<const char *>(data), size);
    try {
        while (const auto frame = take_relp_frame(buffer)) {
            FUZZ_CHECK(frame->data.size() <= max_relp_frame_data);
            std::string again = relp_frame_bytes(*frame);
            FUZZ_CHECK(take_relp_frame(again) == frame);
            FUZZ_CHECK(again.empty());
            relp_status(frame->data);
        }
    } catch (const relp_frame_error &) {
    }
    return 0;
}
