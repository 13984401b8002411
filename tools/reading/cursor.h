// Where a reader of the log stopped: a cursor names the last record it handed on, so that a later run starts
// right after it.
//
// The file has no sequence numbers, so a record is named by its slot and a digest of its 248 bytes, and the file
// by its device, inode and birth time (a file moved away and replaced by a new one is another ring). The cursor file is one
// line of text, written to a temporary file and renamed, so that a crash leaves the old cursor or the new one.
#pragma once

#include "reading/log_image.h"
#include "platform/tool_services.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephlog::tools {

// The device, inode and birth time of a file (on Windows: volume, file index and creation time).
using file_id = platform::file_identity;

struct cursor {
    std::uint16_t slot = 0;
    std::uint64_t digest = 0;
    std::int64_t time = 0;  // the record's own time, for messages
    file_id file;
    bool operator==(const cursor &) const = default;
};

// The cursor naming `entry`, one of the kept records of `image`, the file `file`.
cursor cursor_of(const log_image &image, const kept_record &entry, const file_id &file);
std::string cursor_text(const cursor &at);
std::optional<cursor> parse_cursor(const std::string &text);

// Reads the cursor file at `path`. Without a usable cursor, `problem` says why (missing, damaged).
struct loaded_cursor {
    std::optional<cursor> at;
    std::string problem;
};
loaded_cursor load_cursor(const std::string &path);
// Writes `at` to `path` through a temporary file renamed over it. Throws std::runtime_error when it cannot.
void save_cursor(const std::string &path, const cursor &at);
// Called by save_cursor, when set, between the temporary file's write and its rename: the place where a
// test makes the process die, to see that a save cut short there leaves the old cursor whole.
extern void (*before_cursor_rename)();

// What was lost between the record a reader handed on last and the oldest record it can still read.
struct loss {
    std::optional<unsigned> at_least;  // a lower bound on the lost entries, where one can be known
    bool replaced = false;             // the file was replaced: entries stored in the old one were not read
};

// The kept records after the one `at` names, oldest first. When that record is gone (overwritten, or the file
// was replaced), all kept records, with what may have been lost.
struct resumed {
    std::vector<kept_record> records;
    std::optional<loss> lost;
};
resumed records_after(const log_image &image, const file_id &file, const cursor &at);

// One sentence about `lost`, for people: what happened and how many entries may be gone.
std::string describe(const loss &lost, const std::string &path);

}  // namespace zephlog::tools
