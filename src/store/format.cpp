/*
 * Converts between the header and record structs and the file's little-endian bytes, and checks
 * raw bytes against the format's validity rules. Each encode function has a decode that mirrors it
 * field by field, through the put and get helpers at the offsets the header declares. set_line
 * fills a line slot the way the format wants, and line reads it back. header_faults and
 * record_faults turn rule breaks into sentences; record_faults decodes the bytes itself, so it can
 * take a slot straight from the file.
 */
#include "store/format.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace zephlog::store {
namespace {

// Writes the low byte first, so the file is little-endian whatever the host's byte order: 999
// (0x03E7) becomes E7 03.
void put16(std::uint8_t *at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Both bytes are promoted to int before the shift, so the high byte keeps its bits.
std::uint16_t get16(const std::uint8_t *at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// Writes two halves, low half first: 0x00010002 becomes 02 00 01 00.
void put32(std::uint8_t *at, std::uint32_t value) {
    put16(at, static_cast<std::uint16_t>(value));
    put16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t get32(const std::uint8_t *at) { return get16(at) | static_cast<std::uint32_t>(get16(at + 2)) << 16; }

}  // namespace

std::string_view log_record::line(int index) const {
    const auto &slot = lines[static_cast<std::size_t>(index)];
    // The bound of 78 keeps the view inside the 79-byte slot even when byte 78 is not a NUL.
    return {slot.data(), strnlen(slot.data(), line_text_max)};
}

header_bytes encode_header(const log_header &header) {
    header_bytes bytes{};
    put16(&bytes[0], header.first_slot);
    put16(&bytes[2], header.mark_slot);
    put16(&bytes[4], header.next_slot);
    return bytes;
}

log_header decode_header(std::span<const std::uint8_t, header_size> bytes) {
    return {get16(&bytes[0]), get16(&bytes[2]), get16(&bytes[4])};
}

record_bytes encode_record(const log_record &record) {
    record_bytes bytes{};
    // The cast keeps the bit pattern, and decode casts it back, so -1 is stored as FF FF FF FF and
    // read back as -1.
    put32(&bytes[time_offset], static_cast<std::uint32_t>(record.entry_time));
    bytes[type_offset] = static_cast<std::uint8_t>(record.entry_type);
    bytes[line_count_offset] = record.line_count;
    put16(&bytes[number_offset], record.error_number);
    put16(&bytes[tag_offset], record.record_tag);
    for (int i = 0; i < line_slots; ++i) {
        const auto &slot = record.lines[static_cast<std::size_t>(i)];
        // Copies all 79 bytes of every slot, used or not, so a decoded record encodes back to the
        // same bytes.
        std::memcpy(&bytes[lines_offset + static_cast<std::size_t>(i) * line_slot_size], slot.data(), slot.size());
    }
    bytes[reserved_offset] = record.reserved;
    return bytes;
}

log_record decode_record(std::span<const std::uint8_t, record_size> bytes) {
    log_record record;
    record.entry_time = static_cast<std::int32_t>(get32(&bytes[time_offset]));
    record.entry_type = static_cast<std::int8_t>(bytes[type_offset]);
    record.line_count = bytes[line_count_offset];
    record.error_number = get16(&bytes[number_offset]);
    record.record_tag = get16(&bytes[tag_offset]);
    for (int i = 0; i < line_slots; ++i) {
        auto &slot = record.lines[static_cast<std::size_t>(i)];
        std::memcpy(slot.data(), &bytes[lines_offset + static_cast<std::size_t>(i) * line_slot_size], slot.size());
    }
    record.reserved = bytes[reserved_offset];
    return record;
}

void set_line(log_record &record, int index, std::string_view text) {
    auto &slot = record.lines[static_cast<std::size_t>(index)];
    // Cutting to 78 characters leaves byte 78 free for the fill below, so the slot always ends in
    // a NUL.
    text = text.substr(0, line_text_max);
    std::copy(text.begin(), text.end(), slot.begin());
    // Zeros the rest of the slot, so no text from an earlier, longer line is left behind.
    std::fill(slot.begin() + static_cast<std::ptrdiff_t>(text.size()), slot.end(), '\0');
}

std::vector<std::string> header_faults(const log_header &header) {
    const std::pair<std::string_view, std::uint16_t> fields[] = {
        {"first_slot", header.first_slot}, {"mark_slot", header.mark_slot}, {"next_slot", header.next_slot}};
    std::string beyond;
    for (const auto &[name, value] : fields) {
        // Collects the names of the fields out of range: first_slot 1000 and next_slot 1200 give
        // "first_slot, next_slot".
        if (value >= slot_count) beyond += (beyond.empty() ? "" : ", ") + std::string(name);
    }
    if (beyond.empty()) return {};
    // No writer leaves such a header, so the file is something else, perhaps one a reader was pointed at by
    // mistake or through sudo: its bytes are not shown.
    return {"not a zephlog log file: its header names slots beyond the last slot " + std::to_string(slot_count - 1) +
            " (" + beyond + ")"};
}

std::vector<std::string> record_faults(std::span<const std::uint8_t, record_size> bytes) {
    // A hole the file system fills with zeros, or a slot a writer never reached: one fault says it all.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
        // Returns at once, since all-zero bytes would also break the tag, line count and type
        // rules, and those faults would add nothing.
        return {"the record is all zero bytes: no entry was ever written there"};
    }
    const log_record record = decode_record(bytes);
    std::vector<std::string> faults;
    if (record.record_tag != record_tag_value) {
        faults.push_back("record tag is " + std::to_string(record.record_tag) + ", not " +
                         std::to_string(record_tag_value));
    }
    if (record.line_count < 1 || record.line_count > line_slots) {
        faults.push_back("line count is " + std::to_string(record.line_count) + ", not 1 to " +
                         std::to_string(line_slots));
    }
    // Only the slots that carry lines have a meaning; the others may hold anything.
    const int lines = std::min<int>(record.line_count, line_slots);
    for (int i = 0; i < lines; ++i) {
        if (bytes[lines_offset + static_cast<std::size_t>(i) * line_slot_size + line_text_max] != 0) {
            faults.push_back("line " + std::to_string(i + 1) + " has no NUL at byte " + std::to_string(line_text_max) +
                             " of its slot");
        }
    }
    if (!is_stored_type(record.entry_type)) {
        faults.push_back("entry type is " + std::to_string(record.entry_type) + ", not " +
                         std::to_string(lowest_stored_type) + " to " + std::to_string(highest_stored_type));
    }
    return faults;
}

}  // namespace zephlog::store
