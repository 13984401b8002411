// Any bytes as a log file, read the way the command's readers read it: every record in every output format and
// the stats in both of theirs, so that a sanitizer build sees whatever a damaged or hostile file makes of them
// (type bytes no writer stores, times no calendar has, lines that are not text).
#include "fuzz_check.h"
#include "output/output.h"
#include "model/log_image.h"
#include "commands/stats.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace {

using namespace zephlog;

void check_outputs(const std::vector<tools::kept_record> &records) {
    const tools::type_labels labels;
    for (const auto &[name, format] : tools::output_format_names) {
        for (const bool utc : {false, true}) {
            const tools::output_style style{format, utc, true};
            for (const tools::kept_record &entry : records) {
                const std::string shown = tools::format_record(entry, labels, style);
                FUZZ_CHECK(!shown.empty() || format == tools::output_format::cat);
            }
            FUZZ_CHECK(nlohmann::json::accept(tools::format_stats(records, labels, {tools::output_format::json, utc})));
            tools::format_stats(records, labels, style);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > store::full_file_size + 1) return 0;
    const tools::log_image image("fuzz", std::vector<std::uint8_t>(data, data + size));
    if (!tools::ring_faults(image).empty()) return 0;
    check_outputs(tools::kept_records(image));
    return 0;
}
