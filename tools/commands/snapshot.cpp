// `zephlog snapshot`: the copy of the log file a reader makes, consistent between two stores, written for a
// ticket or another machine.
#include "commands/command.h"
#include "model/log_image.h"
#include "commands/reading_options.h"
#include "reading/replace_file.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <span>

namespace zephlog::tools {
namespace {

std::string out;
std::string file;
bool force = false;

// Whether the file at `path` has the shape of a log file or of a copy of one: a header in range and whole records,
// no more than a ring holds. Anything else at OUT is someone's file, overwritten only when asked to.
bool is_zephlog_file(const std::string &path) {
    try {
        const log_image image = log_image::read(path);
        return ring_faults(image).empty() && !image.longer_than_full() &&
               (image.size() - store::header_size) % store::record_size == 0;
    } catch (const log_error &) {
        return false;
    }
}

// Why OUT must not be written, empty when it may be; `mode` gets the permission bits of a file there, which the copy
// keeps.
std::string refusal(int &mode) {
    namespace fs = std::filesystem;
    if (same_file(out, file)) return "is the log file itself (under this or another name); name another file";
    std::error_code error;
    const fs::file_status status = fs::symlink_status(out, error);
    if (status.type() == fs::file_type::not_found) return {};
    if (error) return error.message();
    switch (status.type()) {
    case fs::file_type::regular: break;
    case fs::file_type::symlink: return "is a symbolic link, which the copy would replace; name the file itself";
    case fs::file_type::directory: return "is a directory; name a file in it";
    default: return "is a device, FIFO or socket, not a regular file; name a file";
    }
    mode = static_cast<int>(status.permissions() & fs::perms::mask);
    if (!force && !is_zephlog_file(out)) return "is there and is no zephlog log or copy; --force overwrites it";
    return {};
}

}  // namespace

void add_snapshot_options(CLI::App &subcommand) {
    subcommand.add_option("OUT", out, "The copy to write (not the log file itself), or '-' for standard output")
        ->required();
    add_file_argument(subcommand, file);
    subcommand.add_flag("--force", force, "Overwrite OUT even when it is no zephlog log or copy");
    subcommand.footer(file_footer(true));
}

// OUT is written whole or not at all, never over the log file itself, through no link and onto no other file than
// a regular one.
int run_snapshot(const CLI::App &) {
    int mode = -1;
    if (out != log_image::standard_input) {
        if (const std::string why = refusal(mode); !why.empty()) throw usage_error(out + ": " + why);
    }
    const log_image image = log_image::read(file);
    const std::span<const std::uint8_t> bytes = image.bytes();
    const std::string_view text{reinterpret_cast<const char *>(bytes.data()), bytes.size()};
    if (out == log_image::standard_input) {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));  // checked by the dispatcher
    } else {
        replace_file(out, text, "copy", nullptr, mode);
    }
    return status_ok;
}

}  // namespace zephlog::tools
