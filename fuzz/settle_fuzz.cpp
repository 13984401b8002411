// Two copies of the log file and a header read after them, made from any bytes, settled as a reader settles copies
// taken while writers stored. Whatever they hold: a settled copy keeps only records that are the same bytes in both
// copies, its ring lies inside the first copy's, and a copy that is not settled is left exactly as it was.
//
// The input: the three headers (6 bytes each), then the slots the first and the second copy hold whole (2 bytes
// each, up to a full ring) and the bytes of a torn record after them (1 byte each), then any number of 2-byte slot
// numbers whose record differs between the copies. A record's bytes are a pattern made from its slot; an input that
// ends early gives shorter headers, and so copies of any bytes.
#include "fuzz_check.h"
#include "store/settle.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace zephlog::store;

class input {
public:
    input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t pair() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    bool done() const { return at_ >= size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A copy of the file: `header`, then `slots` whole records and `torn` bytes of the next one.
std::vector<std::uint8_t> copy_of(const std::vector<std::uint8_t> &header, std::uint16_t slots, std::size_t torn) {
    std::vector<std::uint8_t> bytes(header);
    for (std::size_t at = header_size; at < slot_offset(slots) + torn && at < full_file_size; ++at) {
        const std::size_t slot = (at - header_size) / record_size;
        bytes.push_back(static_cast<std::uint8_t>(slot * 7 + (at - header_size) % record_size + (slot >> 8)));
    }
    return bytes;
}

std::span<const std::uint8_t> slot_bytes(std::span<const std::uint8_t> bytes, std::uint16_t slot) {
    const std::size_t at = std::min(slot_offset(slot), bytes.size());
    return bytes.subspan(at, std::min(record_size, bytes.size() - at));
}

void check_settled(const std::vector<std::uint8_t> &original, const std::vector<std::uint8_t> &first,
                   const std::vector<std::uint8_t> &second, const overwritten_run &run) {
    const log_header before = decode_header(std::span(original).first<header_size>());
    const log_header settled = decode_header(std::span(first).first<header_size>());
    // The run is the oldest records of the first copy's ring, and what is left is the rest of that ring.
    FUZZ_CHECK(header_in_range(before) && header_in_range(settled));
    FUZZ_CHECK(run.from == before.first_slot && run.count <= kept_count(before));
    FUZZ_CHECK(settled.next_slot == before.next_slot);
    FUZZ_CHECK(settled.first_slot == (before.first_slot + run.count) % slot_count);
    // Records are never changed, at most cut off at the end of the file.
    FUZZ_CHECK(first.size() <= original.size());
    FUZZ_CHECK(std::equal(first.begin() + header_size, first.end(), original.begin() + header_size));
    for (std::uint16_t i = 0; i < kept_count(settled); ++i) {
        const std::uint16_t slot = kept_slot(settled, i);
        FUZZ_CHECK(std::ranges::equal(slot_bytes(first, slot), slot_bytes(second, slot)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    input in(data, size);
    std::vector<std::uint8_t> headers[3];
    for (auto &header : headers) {
        for (std::size_t i = 0; i < header_size && !in.done(); ++i) header.push_back(in.byte());
    }
    const auto first_slots = static_cast<std::uint16_t>(in.pair() % (slot_count + 1));
    const auto second_slots = static_cast<std::uint16_t>(in.pair() % (slot_count + 1));
    const std::size_t first_torn = in.byte() % record_size, second_torn = in.byte() % record_size;
    std::vector<std::uint8_t> first = copy_of(headers[0], first_slots, first_torn);
    std::vector<std::uint8_t> second = copy_of(headers[1], second_slots, second_torn);
    while (!in.done()) {
        const auto slot = static_cast<std::uint16_t>(in.pair() % slot_count);
        if (slot_offset(slot) < second.size()) second[slot_offset(slot)] ^= 0x5A;
    }

    const std::vector<std::uint8_t> original = first;
    const std::optional<overwritten_run> run = settle_copies(first, second, headers[2]);
    if (run) {
        check_settled(original, first, second, *run);
    } else {
        FUZZ_CHECK(first == original);
    }
    return 0;
}
