// Reading the ring back: the kept records of a log file's bytes, oldest first, and every fault found in them.
// The writer's tests, the zephlog command and both test suites read the file through this one reader.
#pragma once

#include "store/format.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zephlog::store {

// Something wrong with the file, at a slot or in the file as a whole.
struct fault {
    std::optional<std::uint16_t> slot;
    std::string what;
};

// "slot 3: ..." or, for the file as a whole, the sentence alone.
std::string describe(const fault &f);

struct kept_record {
    std::uint16_t slot;
    log_record record;
};

// The bytes of a log file as read at one moment, between two stores (never a half-stored entry): see the command's
// reader and docs/log-format.md.
class ring_image {
public:
    explicit ring_image(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::size_t size() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // Gives the bytes up, for a reader that brings them up to date in place.
    std::vector<std::uint8_t> take_bytes() && { return std::move(bytes_); }
    // A reader reads at most one full log: a longer file shows as one byte more than that.
    static constexpr std::size_t read_limit = full_file_size + 1;
    bool longer_than_full() const { return bytes_.size() > full_file_size; }
    bool has_header() const { return bytes_.size() >= header_size; }
    log_header header() const;  // only when has_header()
    bool holds_slot(std::uint16_t slot) const { return slot_offset(slot) + record_size <= size(); }
    std::span<const std::uint8_t, record_size> record_bytes(std::uint16_t slot) const;  // only when held
    log_record record(std::uint16_t slot) const { return decode_record(record_bytes(slot)); }

private:
    std::vector<std::uint8_t> bytes_;
};

// What keeps the ring from being read: an empty file, one shorter than a header, or a header field out of range.
// Empty when the kept records can be read.
std::vector<fault> ring_faults(const ring_image &image);

// The kept records a reader can show, from the `from_index`-th kept slot on, oldest first: those the file holds
// whole, with the record tag and one to three lines. The image must be free of ring_faults().
std::vector<kept_record> kept_records(const ring_image &image, std::uint16_t from_index = 0);

// Why each kept record that kept_records() leaves out is left out, with its slot: kept slots beyond or across
// the end of the file (a file shorter than its header claims), zero-filled slots, records without their tag or
// line count. Readers show the other records and report these.
std::vector<fault> unreadable_records(const ring_image &image);

// Every fault of the file: ring_faults(), a size that is no whole number of records or more than a full log, kept
// slots the file does not hold whole, and the faults of each kept record that it holds (record_faults in
// format.h, which names a zero-filled record as such).
std::vector<fault> verify(const ring_image &image);

}  // namespace zephlog::store
