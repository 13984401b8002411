// The records a reader has not handed on yet, look after look, for `follow` and `forward`.
//
// The feed keeps its place as a cursor (in memory, and in a cursor file when given one), so the same rule serves
// a restart and the next look of a running reader: the records after the one handed on last. It waits for a
// file that is missing (not created yet, or moved away), empty, or unreadable for a while. A file that still keeps
// the record handed on last, in its slot, is resumed after it, whatever its identity (a file moved away and back,
// a copy put back); otherwise a file of another identity is a new one (read whole).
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
    // reported on standard error, followed by `fresh_start`, what the reader does without a place. Throws as
    // cursor_file does when `cursor_path` is no place for a cursor, cannot be saved, or is held by another process.
    record_feed(std::string path, const std::string &cursor_path,
                const std::string &fresh_start = "starting from the oldest kept record");

    struct batch {
        std::vector<kept_record> records;  // oldest first
        std::optional<loss> lost;          // entries that were lost before these
        // The first look, at a file that was there, without a place to go on from (no cursor file, or no cursor in
        // it yet): all its records are kept ones, none newly stored.
        bool first_look = false;
        std::vector<store::fault> unreadable;  // kept records the file does not hold readably (cut short, a hole)
    };
    // What arrived since the last record handed on; nothing while the file is missing. Throws log_error when the
    // file cannot be read as a log.
    batch next();

    // The place of `entry`, one of the last batch's records: its slot and the digest of its bytes in the look it
    // came from, to be handed on later (after later looks, when the ring may have put another record there).
    cursor place_of(const kept_record &entry) const;
    // What was lost after the record `read` names, one read before the last batch, in the look that batch came
    // from; nothing when that record is still kept there.
    std::optional<loss> lost_since(const cursor &read) const;
    // Moves the place past `entry`, one of the last batch's records, or to `place`, one that place_of() gave, and
    // returns it. The cursor file follows with save().
    cursor handed_on(const kept_record &entry) { return handed_on(place_of(entry)); }
    cursor handed_on(const cursor &place) { return *(place_ = place); }
    // Saves the place in the cursor file, when there is one and the place moved since the last save. Called once
    // per batch (and before giving up), so that a crash hands on again at most the records of one batch.
    void save();
    // Saves `at`, a place handed on earlier, instead: for a reader whose place runs ahead of what was delivered.
    // May be called on another thread than next() and handed_on(), one at a time.
    void save(const cursor &at);

    const std::string &path() const { return path_; }
    // The place: after the record handed on last, or where a look went on from without one (a record gone in place).
    const std::optional<cursor> &place() const { return place_; }

private:
    std::optional<loss> lost_since_empty(const log_image &image) const;
    void move_to(const log_image &image, const kept_record &entry);

    std::string path_;
    std::optional<cursor_file> cursor_file_;
    std::optional<cursor> place_;
    std::optional<cursor> told_gone_;  // the place whose record was found gone in place, told once
    std::optional<file_id> told_replaced_;  // the file last told to have replaced the one read before
    std::optional<cursor> saved_;  // the place the cursor file holds
    std::optional<cursor> left_;   // the place in the file read before the one taken for a new file
    file_id file_;
    std::optional<log_image> image_;  // the look the last batch came from, whose bytes name a record handed on; none while the file is away
    // Without a place, the empty ring seen last: the first record stored in that file goes to its next_slot, so a
    // ring of the same file that no longer starts there has lost entries since.
    struct empty_ring {
        file_id file;
        std::uint16_t next_slot;
    };
    std::optional<empty_ring> empty_;
    bool looked_ = false;
    bool away_ = false;            // the file was missing or unreadable at the last look
    std::error_code waiting_for_;  // why the file could not be read at the last look
};

}  // namespace zephlog::tools
