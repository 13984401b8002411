// `zephlog snapshot`: the copy of the log file a reader makes, consistent between two stores, written for a
// ticket or another machine.
#include "commands/command.h"
#include "model/log_image.h"
#include "commands/reading_options.h"
#include "reading/replace_file.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <span>

namespace zephlog::tools {
namespace {

std::string out;
std::string file;

}  // namespace

void add_snapshot_options(CLI::App &subcommand) {
    subcommand.add_option("OUT", out, "The copy to write (not the log file itself)")->required();
    add_file_argument(subcommand, file);
    subcommand.footer(file_footer(true));
}

// OUT is written whole or not at all, never over the log file itself.
int run_snapshot(const CLI::App &) {
    std::error_code error;
    if (std::filesystem::equivalent(out, file, error)) {
        throw usage_error("snapshot: " + out + " is the log file itself; name another file");
    }
    const log_image image = log_image::read(file);
    const std::span<const std::uint8_t> bytes = image.bytes();
    replace_file(out, {reinterpret_cast<const char *>(bytes.data()), bytes.size()}, "the copy");
    return status_ok;
}

}  // namespace zephlog::tools
