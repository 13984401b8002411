// One look at the log file: its bytes as read between two stores, and what they say. The ring itself is read
// by the store's reader, and two copies taken while writers stored are settled by the store (store/settle.h); this
// adds the file's name and the reading.
#pragma once

#include "platform/tool_services.h"
#include "store/reader.h"
#include "store/settle.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zephlog::tools {

// A file that cannot be read as a log; what() says why and names the file, code() the system's reason when
// there is one.
class log_error : public std::runtime_error {
public:
    log_error(std::string path, const std::string &what, std::error_code code = {})
        : std::runtime_error(what), path_(std::move(path)), code_(code) {}
    const std::string &path() const { return path_; }
    std::error_code code() const { return code_; }

private:
    std::string path_;
    std::error_code code_;
};

using store::describe;
using store::fault;
using store::kept_record;
using store::overwritten_run;
using store::ring_faults;
using store::verify;

struct earlier_look;

class log_image : public store::ring_image {
public:
    // The FILE that stands for a copy of the log file on standard input.
    static constexpr const char *standard_input = "-";

    // Reads the file at `path`, or standard input for "-". Throws log_error when it cannot be read at all: missing,
    // unreadable, not a regular file, or held by a writer for too long. Given the `earlier` look of a reader that
    // looks again and again, where the file is the same one, only that look's unread records and what stores can
    // have written since are copied again.
    static log_image read(const std::string &path, std::optional<earlier_look> earlier);
    static log_image read(const std::string &path);
    // As read(), for the figures a monitoring system polls (check, stats -o openmetrics): a log file not made yet in
    // a directory that is there, or made but empty, is a ring that keeps nothing, as the file format counts it: a
    // fresh host is fine, not unknown. A missing directory stays an error.
    static log_image read_or_fresh(const std::string &path);

    log_image(std::string path, std::vector<std::uint8_t> bytes, overwritten_run overwritten = {},
              platform::read_facts facts = {})
        : ring_image(std::move(bytes)), path_(std::move(path)), overwritten_(overwritten), facts_(facts) {}

    const std::string &path() const { return path_; }
    overwritten_run overwritten() const { return overwritten_; }
    // The identity of the file the bytes were read from (none for standard input).
    const platform::file_identity &file() const { return facts_.file; }

private:
    std::string path_;
    overwritten_run overwritten_;
    platform::read_facts facts_;
};

// A follower's last look, and the slot of the record it read last there: a look again copies only what stores can
// have written since, and the records from that one on, into the last look's own bytes.
struct earlier_look {
    log_image image;  // given up to the look again, which brings its bytes up to date in place
    std::uint16_t read_last;
};

// The kept records, oldest first, from the `from_index`-th on. Throws log_error naming the first of ring_faults()
// when there is one.
std::vector<kept_record> kept_records(const log_image &image, std::uint16_t from_index = 0);

}  // namespace zephlog::tools
