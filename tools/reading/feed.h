// The records a reader has not handed on yet, look after look, for `follow` and `forward`.
//
// The feed keeps its place as a cursor (in memory, and in a cursor file when given one), so the same rule serves
// a restart and the next look of a running reader: the records after the one handed on last. It waits for a
// file that is missing (not created yet, or moved away) and starts on a new file when the old one was replaced.
#pragma once

#include "reading/cursor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephlog::tools {

class record_feed {
public:
    // Reads `path`; keeps its place in `cursor_path` unless that is empty. A missing or damaged cursor file is
    // reported on standard error and the feed starts from the oldest kept record.
    record_feed(std::string path, std::string cursor_path);

    struct batch {
        std::vector<kept_record> records;  // oldest first
        std::optional<loss> lost;          // entries that were lost before these
        bool first_look = false;           // the first look, at a file that was there, without a cursor file
        std::vector<store::fault> unreadable;  // kept records the file does not hold readably (cut short, a hole)
    };
    // What arrived since the last record handed on; nothing while the file is missing. Throws log_error when the
    // file cannot be read as a log.
    batch next();

    // Moves the place past `entry`, one of the last batch's records, and saves the cursor file.
    void handed_on(const kept_record &entry);

    const std::string &path() const { return path_; }

private:
    std::optional<loss> lost_since_empty(const log_image &image) const;

    std::string path_;
    std::string cursor_path_;
    std::optional<cursor> place_;
    file_id file_;
    std::optional<log_image> image_;  // the look the last batch came from, whose bytes name a record handed on
    // Without a place, the empty ring seen last: the first record stored in that file goes to its next_slot, so a
    // ring of the same file that no longer starts there has lost entries since.
    struct empty_ring {
        file_id file;
        std::uint16_t next_slot;
    };
    std::optional<empty_ring> empty_;
    bool looked_ = false;
    bool waiting_ = false;
};

}  // namespace zephlog::tools
