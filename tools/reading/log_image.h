// One look at the log file: its bytes as read between two stores, and what they say. The ring itself is read
// by the store's reader; this adds the file's name and the reading.
#pragma once

#include "store/reader.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zephlog::tools {

// A file that cannot be read as a log; what() says why and names the file.
class log_error : public std::runtime_error {
public:
    log_error(std::string path, const std::string &what) : std::runtime_error(what), path_(std::move(path)) {}
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

using store::describe;
using store::fault;
using store::kept_record;
using store::ring_faults;
using store::verify;

class log_image : public store::ring_image {
public:
    // The FILE that stands for a copy of the log file on standard input.
    static constexpr const char *standard_input = "-";

    // Reads the file at `path`, or standard input for "-". Throws log_error when it cannot be read at all: missing,
    // unreadable, not a regular file, or held by a writer for too long.
    static log_image read(const std::string &path);

    log_image(std::string path, std::vector<std::uint8_t> bytes)
        : ring_image(std::move(bytes)), path_(std::move(path)) {}

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The kept records, oldest first. Throws log_error naming the first of ring_faults() when there is one.
std::vector<kept_record> kept_records(const log_image &image);

}  // namespace zephlog::tools
