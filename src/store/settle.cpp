#include "store/settle.h"

#include <algorithm>

namespace zephlog::store {
namespace {

// Stores further apart than this between two copies make them too stale to settle: a round is tried again.
constexpr unsigned settle_limit = 500;

log_header header_of(std::span<const std::uint8_t> bytes) { return decode_header(bytes.first<header_size>()); }

// The stores from `from.next_slot` to `to.next_slot`, counted around the ring.
unsigned stores_between(const log_header &from, const log_header &to) {
    return (to.next_slot + slot_count - from.next_slot) % slot_count;
}

// Whether `to` is what a few stores make of `from`: each moves next_slot on by one and keeps one more record, up
// to a full ring. A damaged header, a ring started afresh or cut to the file's size, or a header read torn fails.
bool follows(const log_header &from, const log_header &to) {
    const unsigned stores = stores_between(from, to);
    return header_in_range(from) && header_in_range(to) && stores <= settle_limit &&
           kept_count(to) == std::min<unsigned>(kept_count(from) + stores, max_kept);
}

// The bytes of slot `slot` in `bytes`, as far as the file holds them.
std::span<const std::uint8_t> slot_bytes(std::span<const std::uint8_t> bytes, std::uint16_t slot) {
    const std::size_t at = std::min(slot_offset(slot), bytes.size());
    return bytes.subspan(at, std::min(record_size, bytes.size() - at));
}

}  // namespace

std::optional<overwritten_run> settle_copies(std::vector<std::uint8_t> &first, std::span<const std::uint8_t> second,
                                             std::span<const std::uint8_t> head_after) {
    if (first.size() < header_size || second.size() < header_size || head_after.size() < header_size) return {};
    const log_header before = header_of(first), between = header_of(second), after = header_of(head_after);
    if (!follows(before, between) || !follows(between, after)) return {};
    // The slots the stores wrote: from the first copy's next_slot up to the one read last, which a store may be
    // writing now. Those the first copy keeps records in are its oldest, dropped here as a store drops them.
    const unsigned touched = stores_between(before, after) + 1;
    const unsigned free_slots = slot_count - kept_count(before);
    log_header settled = before;
    for (unsigned n = free_slots; n < touched; ++n) {
        if (settled.mark_slot == settled.first_slot) settled.mark_slot = next_slot_after(settled.mark_slot);
        settled.first_slot = next_slot_after(settled.first_slot);
    }
    // The records left must be the same in both copies: anything else (a ring gone round whole meanwhile) is no
    // state of the file.
    for (std::uint16_t i = 0; i < kept_count(settled); ++i) {
        const std::uint16_t slot = kept_slot(settled, i);
        if (!std::ranges::equal(slot_bytes(first, slot), slot_bytes(second, slot))) return {};
    }
    const header_bytes header = encode_header(settled);
    std::copy(header.begin(), header.end(), first.begin());
    // A file that grows ends inside the record a store is writing: that part is left out.
    const std::uint16_t last = slots_in(first.size());
    const bool last_touched = unsigned(last + slot_count - before.next_slot) % slot_count < touched;
    if (slot_offset(last) < first.size() && last_touched) first.resize(slot_offset(last));
    return overwritten_run{before.first_slot, static_cast<std::uint16_t>(kept_count(before) - kept_count(settled))};
}

std::optional<slot_run> written_since(const log_header &copied, const log_header &now, std::uint16_t read_last) {
    if (!follows(copied, now) || read_last >= slot_count) return {};
    const unsigned unread = (copied.next_slot + slot_count - read_last) % slot_count;  // read_last included
    if (unread == 0 || unread > kept_count(copied)) return {};
    const unsigned count = std::min<unsigned>(unread + stores_between(copied, now) + 1, slot_count);
    return slot_run{read_last, static_cast<std::uint16_t>(count)};
}

std::optional<newest_record> newest_record_of(std::span<const std::uint8_t> copy) {
    if (copy.size() < header_size) return {};
    const log_header copied = header_of(copy);
    if (!header_in_range(copied) || kept_count(copied) == 0) return {};
    const auto slot = static_cast<std::uint16_t>((copied.next_slot + slot_count - 1) % slot_count);
    const std::span<const std::uint8_t> bytes = slot_bytes(copy, slot);
    return newest_record{slot, {bytes.begin(), bytes.end()}};
}

bool newest_kept(const newest_record &newest, std::span<const std::uint8_t> now) {
    return std::ranges::equal(newest.bytes, slot_bytes(now, newest.slot));
}

}  // namespace zephlog::store
