#include "reading/log_image.h"

#include "platform/tool_services.h"

namespace zephlog::tools {
namespace {

// A writer holds the lock for one store, microseconds; a lock held this long belongs to a stuck process.
constexpr int lock_wait_ms = 5000;

std::string read_failure(const std::string &path, std::error_code error) {
    std::string why;
    if (error == std::errc::no_such_file_or_directory) {
        why = "no such file (no entry has been stored there yet, or the path is wrong)";
    } else if (error == std::errc::permission_denied) {
        why = "permission denied";
    } else if (error == std::errc::is_a_directory) {
        why = "is a directory, not a log file";
    } else if (error == std::errc::invalid_argument) {
        why = "not a regular file";
    } else if (error == std::errc::device_or_resource_busy) {
        why = "still locked by a writer after " + std::to_string(lock_wait_ms / 1000) + " seconds";
    } else {
        why = error.message();
    }
    return path + ": " + why;
}

}  // namespace

log_image log_image::read(const std::string &path) {
    std::vector<std::uint8_t> bytes;
    if (path == standard_input) {
        // A copy piped in (ssh host cat LOGFILE.DAT): no writer shares it, so it is read as it comes.
        const std::string name = "standard input";
        if (const std::error_code error = platform::read_standard_input(read_limit, bytes)) {
            throw log_error(name, read_failure(name, error));
        }
        return {name, std::move(bytes)};
    }
    const std::error_code error = platform::read_file_shared(path.c_str(), read_limit, lock_wait_ms, bytes);
    if (error) throw log_error(path, read_failure(path, error));
    return {path, std::move(bytes)};
}

std::vector<kept_record> kept_records(const log_image &image) {
    const std::vector<fault> faults = ring_faults(image);
    if (!faults.empty()) throw log_error(image.path(), image.path() + ": " + describe(faults.front()));
    return store::kept_records(image);
}

}  // namespace zephlog::tools
