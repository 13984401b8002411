// `zephlog snapshot`: the copy of the log file a reader makes, consistent between two stores, written for a
// ticket or another machine.
#include "command.h"
#include "reading/log_image.h"
#include "reading/reading_options.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>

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

// Writes by way of a temporary file renamed into place, so that OUT is never half written.
int run_snapshot(const CLI::App &) {
    std::error_code error;
    if (std::filesystem::equivalent(out, file, error)) {
        throw usage_error("snapshot: " + out + " is the log file itself; name another file");
    }
    const log_image image = log_image::read(file);
    const std::string temporary = out + ".tmp";
    {
        std::ofstream copy(temporary, std::ios::binary | std::ios::trunc);
        copy.write(reinterpret_cast<const char *>(image.bytes().data()), static_cast<std::streamsize>(image.size()));
        copy.close();
        if (!copy) throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, out, error);
    if (error) throw std::runtime_error("cannot rename " + temporary + " to " + out + ": " + error.message());
    return status_ok;
}

}  // namespace zephlog::tools
