// The bytes of the log file, laid out in one place for the writer and every reader.
// docs/log-format.md describes the format (its version, the lock protocol, the crash states) for other readers.
//
//   offset 0                  log_header (6 bytes)
//   offset 6 + 248 * s        log_record of slot s, s = 0..999
//
// All numbers are little-endian. The ring keeps the records from first_slot up to, not including, next_slot,
// wrapping from 999 to 0: at most 999 records, since the slot at next_slot never holds a kept one. A file shorter
// than a header reads as an empty ring at slot 0.
//
// There is no magic number and no version: the file's layout was fixed before this library, every program on the
// machine shares it, and a header of its own would make the file unreadable for the programs that read it today.
// A file is recognised by its size and by the rules below instead.
//
// The header, byte by byte:
//   offset size  field       a writer writes                               a reader
//   0      2     first_slot  the oldest kept record, 0..999                 must find it below 1000
//   2      2     mark_slot   moved on only when it points at the record    must find it below 1000; nothing else
//                            being dropped                                 reads it
//   4      2     next_slot   where the next record goes, 0..999            must find it below 1000
// mark_slot is kept for the files' sake: programs before this library kept it, and a file written by either must
// look the same to both. No reader of ours uses its value.
//
// A record, byte by byte:
//   offset size  field         a writer writes                             a reader
//   0      4     entry_time    seconds since 1970 UTC, signed; -1 after    takes any value
//                              2038
//   4      1     entry_type    0..4, signed byte (5, fatal, is never       must find 0..4
//                              stored)
//   5      1     line_count    1..3                                        must find 1..3
//   6      2     error_number  the caller's number, low 16 bits            takes any value
//   8      2     record_tag    999                                         must find 999
//   10     79    line 1        up to 78 characters, then NULs to byte 78   must find a NUL at byte 78
//   89     79    line 2        as line 1 when line_count >= 2, else NULs   must ignore it beyond line_count
//   168    79    line 3        as line 1 when line_count == 3, else NULs   must ignore it beyond line_count
//   247    1     reserved      0                                           must ignore it
#pragma once

#include "entry_type.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zephlog::store {

inline constexpr std::size_t header_size = 6;
inline constexpr std::size_t record_size = 248;
inline constexpr std::uint16_t slot_count = 1000;
inline constexpr std::uint16_t max_kept = slot_count - 1;
inline constexpr std::size_t full_file_size = header_size + std::size_t{slot_count} * record_size;

inline constexpr int line_slots = 3;
inline constexpr std::size_t line_slot_size = 79;  // 78 characters and a NUL that is always there
inline constexpr std::size_t line_text_max = line_slot_size - 1;
inline constexpr std::uint16_t record_tag_value = 999;

// Offsets of the record's fields.
inline constexpr std::size_t time_offset = 0;
inline constexpr std::size_t type_offset = 4;
inline constexpr std::size_t line_count_offset = 5;
inline constexpr std::size_t number_offset = 6;
inline constexpr std::size_t tag_offset = 8;
inline constexpr std::size_t lines_offset = 10;
inline constexpr std::size_t reserved_offset = lines_offset + line_slots * line_slot_size;  // 247
static_assert(reserved_offset + 1 == record_size);

// The types a record may carry are the stored ones of entry_type.h: the fatal type ends the process instead.

struct log_header {
    std::uint16_t first_slot = 0;  // the oldest record kept
    std::uint16_t mark_slot = 0;   // moved by the writer only when it points at the record being dropped
    std::uint16_t next_slot = 0;   // where the next record goes

    bool operator==(const log_header &) const = default;
};

struct log_record {
    std::int32_t entry_time = 0;
    std::int8_t entry_type = 0;
    std::uint8_t line_count = 0;
    std::uint16_t error_number = 0;
    std::uint16_t record_tag = record_tag_value;
    std::array<std::array<char, line_slot_size>, line_slots> lines{};  // each NUL-terminated, zero-filled
    std::uint8_t reserved = 0;

    // Line `index` as stored: up to its first NUL, at most 78 characters.
    std::string_view line(int index) const;
    bool operator==(const log_record &) const = default;
};

using header_bytes = std::array<std::uint8_t, header_size>;
using record_bytes = std::array<std::uint8_t, record_size>;

header_bytes encode_header(const log_header &header);
log_header decode_header(std::span<const std::uint8_t, header_size> bytes);
record_bytes encode_record(const log_record &record);
log_record decode_record(std::span<const std::uint8_t, record_size> bytes);

// Puts `text`, cut to 78 characters, into line slot `index`, zero-filled up to and including byte 78.
void set_line(log_record &record, int index, std::string_view text);

// --- Validity rules ---------------------------------------------------------------------------------------------

// The fault of a header with a field above 999, which no writer leaves: one sentence that names the fields, not
// their values. Empty for a header a writer could have written.
std::vector<std::string> header_faults(const log_header &header);

// The faults of a kept record's bytes, each as a sentence: all bytes zero (that one fault alone), a tag other than
// 999, a line count outside 1..3, a line slot in use without its NUL at byte 78, a type outside 0..4. Empty for a
// record a writer could have written; the unused line slots and the reserved byte are not looked at.
std::vector<std::string> record_faults(std::span<const std::uint8_t, record_size> bytes);

// --- Ring rules -------------------------------------------------------------------------------------------------

constexpr std::size_t slot_offset(std::uint16_t slot) { return header_size + std::size_t{slot} * record_size; }
constexpr std::uint16_t next_slot_after(std::uint16_t slot) {
    return static_cast<std::uint16_t>(slot + 1 == slot_count ? 0 : slot + 1);
}
constexpr bool header_in_range(const log_header &h) {
    return h.first_slot < slot_count && h.mark_slot < slot_count && h.next_slot < slot_count;
}
constexpr std::uint16_t kept_count(const log_header &h) {
    return static_cast<std::uint16_t>((h.next_slot + slot_count - h.first_slot) % slot_count);
}
constexpr bool is_empty(const log_header &h) { return h.first_slot == h.next_slot; }
constexpr bool is_full(const log_header &h) { return kept_count(h) == max_kept; }
// Makes room for one more record: when the ring is full, the oldest record is dropped (first_slot moves on), and
// mark_slot moves with it only when it pointed at that record. A ring that is not full is left as it is.
constexpr void make_room(log_header &h) {
    if (!is_full(h)) return;
    if (h.mark_slot == h.first_slot) h.mark_slot = next_slot_after(h.mark_slot);
    h.first_slot = next_slot_after(h.first_slot);
}
// The slots a file of `size` bytes holds whole: slots 0 to slots_in(size) - 1.
constexpr std::uint16_t slots_in(std::size_t size) {
    if (size < header_size) return 0;
    const std::size_t whole = (size - header_size) / record_size;
    return static_cast<std::uint16_t>(whole < slot_count ? whole : slot_count);
}

// The slot of the i-th kept record, oldest first.
constexpr std::uint16_t kept_slot(const log_header &h, std::uint16_t i) {
    return static_cast<std::uint16_t>((h.first_slot + i) % slot_count);
}

// Fits the ring to a file that holds only the slots below `held` (one cut short by someone, or by a full disk
// before the writer stopped counting records it failed to write): keeps the newest run of kept records the file
// holds and drops the rest, so that the header counts no slot the file lacks and the next record lands at or
// before the file's end, never past it, where it would leave a hole of zero bytes.
constexpr void fit_to_file(log_header &h, std::uint16_t held) {
    if (held >= slot_count || (h.first_slot <= h.next_slot && h.next_slot <= held)) return;  // all there
    int newest = kept_count(h) - 1;
    while (newest >= 0 && kept_slot(h, static_cast<std::uint16_t>(newest)) >= held) --newest;
    if (newest < 0) {
        h.first_slot = h.next_slot = h.next_slot < held ? h.next_slot : held;
        return;
    }
    int oldest = newest;
    while (oldest > 0 && kept_slot(h, static_cast<std::uint16_t>(oldest - 1)) < held) --oldest;
    const std::uint16_t first = kept_slot(h, static_cast<std::uint16_t>(oldest));
    h.next_slot = next_slot_after(kept_slot(h, static_cast<std::uint16_t>(newest)));
    h.first_slot = first;
}

}  // namespace zephlog::store
