// Where a reader of the log stopped: a cursor names the last record it handed on, so that a later run starts
// right after it.
//
// The file has no sequence numbers, so a record is named by its slot and a digest of its 248 bytes, and the file
// by its device, inode and birth time (a file moved away and replaced by a new one is another ring). The cursor file is one
// line of text, written to a temporary file of its own and renamed, so that a crash leaves the old cursor or the new
// one. One process at a time keeps its place in a cursor file: it holds the lock on the companion file PATH.lock, and
// takes it again when that file is removed or replaced while it runs.
#pragma once

#include "model/log_image.h"
#include "platform/tool_services.h"

#include <chrono>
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

// Reads the cursor file at `path`, at most a few hundred bytes of it. Without a usable cursor, `problem` says why
// (missing, damaged). Throws usage_error when `path` is no place for a cursor: a directory, another kind of file,
// a file larger than a cursor can be, or one that is no cursor at all (its text does not start as a cursor's).
struct loaded_cursor {
    std::optional<cursor> at;
    std::string problem;
};
loaded_cursor load_cursor(const std::string &path);
// Writes `at` to `path` through a new temporary file beside it, renamed over it. Throws std::runtime_error with
// the reason when it cannot.
void save_cursor(const std::string &path, const cursor &at);
// Called by save_cursor, when set, between the temporary file's write and its rename: the place where a
// test makes the process die, to see that a save cut short there leaves the old cursor whole.
extern void (*before_cursor_rename)();

// A reader's cursor file, checked and held by this process before anything is handed on.
class cursor_file {
public:
    // Takes `path`, or the file it names when it is a symbolic link (the link stays one), for the place of a
    // reader of `log_path`. Throws usage_error when it cannot be a cursor file (see load_cursor; or the log file
    // itself, or a file with more than one name, which another reader may use under the other one),
    // std::runtime_error when it cannot be saved (a save of the cursor it holds fails) or another process holds
    // it (naming that process). Removes the temporary files that saves of earlier runs, cut short, left beside it.
    cursor_file(const std::string &path, const std::string &log_path);

    const loaded_cursor &loaded() const { return loaded_; }
    void save(const cursor &at) const { save_cursor(path_, at); }
    // Keeps this process the only one that uses the cursor, though its lock file was removed or replaced since
    // (the lock is taken again on the file there now). Throws std::runtime_error, naming the process, when
    // another one took it meanwhile. Looks at the lock file at most every half second: a reader calls it at each
    // look, and a look for each entry would otherwise pay two more system calls.
    void hold();

private:
    std::string path_;  // the file itself, links followed
    std::string shown_;  // the path as given, for messages
    platform::file_lock lock_;
    std::chrono::steady_clock::time_point held_{};  // when the lock file was looked at last
    loaded_cursor loaded_;
};

// What was lost between the record a reader handed on last and the oldest record it can still read.
struct loss {
    std::optional<unsigned> at_least;  // a lower bound on the lost entries, where one can be known
    bool replaced = false;             // the file was replaced: entries stored in the old one were not read
    bool cut_short = false;  // the record read last is gone but not overwritten (the file was cut short or
                             // zeroed there): `at_least` entries after it went unread, exactly
    bool laps_unknown = false;  // `at_least` counts one lap of the ring; it may have gone round more often
};

// The kept records after the one `at` names, oldest first. When that record was overwritten, or the file was
// replaced, all kept records, with what may have been lost. When it is gone from a file that still keeps its
// slot (cut short, zeroed), the records kept after its slot, and those that went unread.
struct resumed {
    std::vector<kept_record> records;
    std::optional<loss> lost;
    // When the record `at` names is gone in place: the newest record kept before it, read already, the place to
    // go on from once the writer has filled the gap.
    std::optional<kept_record> read_already;
};
resumed records_after(const log_image &image, const file_id &file, const cursor &at);

// One sentence about `lost`, for people: what happened and how many entries may be gone.
std::string describe(const loss &lost, const std::string &path);

}  // namespace zephlog::tools
