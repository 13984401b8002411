#include "store/reader.h"

#include <string_view>

namespace zephlog::store {
namespace {

// A run of kept slots; one that wraps past the last slot reads as its two parts, never as "392 to 390".
std::string slot_range(std::uint16_t from, std::uint16_t count) {
    if (count == 1) return "slot " + std::to_string(from);
    const int last = from + count - 1;
    if (last < slot_count) return "slots " + std::to_string(from) + " to " + std::to_string(last);
    const int wrapped = last - slot_count;
    return "slots " + std::to_string(from) + (from < slot_count - 1 ? " to " + std::to_string(slot_count - 1) : "") +
           " and 0" + (wrapped > 0 ? " to " + std::to_string(wrapped) : "");
}

// One fault for each run of kept slots that the file does not hold whole: beyond its end, or cut by it.
void missing_slot_faults(const ring_image &image, std::vector<fault> &faults) {
    const log_header header = image.header();
    const std::uint16_t kept = kept_count(header);
    auto missing = [&](int i) { return !image.holds_slot(kept_slot(header, static_cast<std::uint16_t>(i))); };
    for (int i = 0; i < kept; ++i) {
        if (!missing(i)) continue;
        int run = 1;
        while (i + run < kept && missing(i + run)) ++run;
        const std::uint16_t slot = kept_slot(header, static_cast<std::uint16_t>(i));
        const bool torn = slot_offset(slot) < image.size();
        faults.push_back({slot, "the file ends at byte " + std::to_string(image.size()) +
                                    (torn ? ", inside kept " : ", before kept ") +
                                    slot_range(slot, static_cast<std::uint16_t>(run))});
        i += run - 1;
    }
}

// A record a reader can show: the file holds it whole, and it carries the tag and one to three lines. A hole of
// zero bytes or a record cut by the end of the file is none.
bool readable(const ring_image &image, std::uint16_t slot) {
    if (!image.holds_slot(slot)) return false;
    // From the bytes, without decoding the record: every look of a follower asks this of every kept slot.
    const auto bytes = image.record_bytes(slot);
    const unsigned tag = bytes[tag_offset] | unsigned{bytes[tag_offset + 1]} << 8;
    const unsigned lines = bytes[line_count_offset];
    return tag == record_tag_value && lines >= 1 && lines <= line_slots;
}

// The faults of the kept records: runs the file does not hold, then each held record's faults; with
// `unreadable_only`, only those of records a reader cannot show.
std::vector<fault> kept_record_faults(const ring_image &image, bool unreadable_only) {
    std::vector<fault> faults;
    if (!image.has_header() || !header_in_range(image.header())) return faults;
    missing_slot_faults(image, faults);
    const log_header header = image.header();
    for (std::uint16_t i = 0; i < kept_count(header); ++i) {
        const std::uint16_t slot = kept_slot(header, i);
        if (!image.holds_slot(slot) || (unreadable_only && readable(image, slot))) continue;
        for (std::string &what : record_faults(image.record_bytes(slot))) faults.push_back({slot, std::move(what)});
    }
    return faults;
}

}  // namespace

std::string describe(const fault &f) { return f.slot ? "slot " + std::to_string(*f.slot) + ": " + f.what : f.what; }

log_header ring_image::header() const {
    return decode_header(std::span<const std::uint8_t, header_size>(bytes_.data(), header_size));
}

std::span<const std::uint8_t, record_size> ring_image::record_bytes(std::uint16_t slot) const {
    return std::span<const std::uint8_t, record_size>(bytes_.data() + slot_offset(slot), record_size);
}

std::vector<fault> ring_faults(const ring_image &image) {
    std::vector<fault> faults;
    if (image.size() == 0) {
        faults.push_back({{}, "the file is empty: no entry has been stored in it"});
        return faults;
    }
    if (!image.has_header()) {
        faults.push_back({{}, "the file is " + std::to_string(image.size()) + " bytes long, shorter than its " +
                                  std::to_string(header_size) + "-byte header"});
        return faults;
    }
    for (std::string &what : header_faults(image.header())) faults.push_back({{}, std::move(what)});
    return faults;
}

std::vector<fault> unreadable_records(const ring_image &image) { return kept_record_faults(image, true); }

std::vector<kept_record> kept_records(const ring_image &image, std::uint16_t from_index) {
    const log_header header = image.header();
    std::vector<kept_record> records;
    for (std::uint16_t i = from_index; i < kept_count(header); ++i) {
        const std::uint16_t slot = kept_slot(header, i);
        if (readable(image, slot)) records.push_back({slot, image.record(slot)});
    }
    return records;
}

std::vector<fault> verify(const ring_image &image) {
    std::vector<fault> faults = ring_faults(image);
    if (image.has_header() && !header_in_range(image.header())) return faults;  // not a log: nothing more to say
    if (image.longer_than_full()) {
        faults.push_back({{}, "the file is longer than a full log of " + std::to_string(full_file_size) + " bytes"});
    } else if (image.has_header() && (image.size() - header_size) % record_size != 0) {
        faults.push_back({{}, "the file is " + std::to_string(image.size()) +
                                  " bytes long and ends inside a record (not " + std::to_string(header_size) + " + " +
                                  std::to_string(record_size) + " * n)"});
    }
    for (fault &f : kept_record_faults(image, false)) faults.push_back(std::move(f));
    return faults;
}

}  // namespace zephlog::store
