#include "follow.h"

#include <algorithm>

namespace zephlog::tools {
namespace {

bool kept(const store::log_header &header, std::uint16_t slot) {
    return (slot + store::slot_count - header.first_slot) % store::slot_count < store::kept_count(header);
}

bool unchanged(const log_image &image, std::uint16_t slot, const store::record_bytes &bytes) {
    if (!image.holds_slot(slot)) return false;
    const auto now = image.record_bytes(slot);
    return std::equal(now.begin(), now.end(), bytes.begin());
}

}  // namespace

ring_follower::ring_follower(const log_image &image) { remember(image); }

void ring_follower::remember(const log_image &image) {
    header_ = image.header();
    newest_.reset();
    // The newest record shown: a file cut short or holed may hold no record in the newest kept slots.
    const std::vector<kept_record> shown = store::kept_records(image);
    if (shown.empty()) return;
    newest_slot_ = shown.back().slot;
    const auto bytes = image.record_bytes(newest_slot_);
    newest_.emplace();
    std::copy(bytes.begin(), bytes.end(), newest_->begin());
}

ring_follower::step ring_follower::advance(const log_image &image) {
    const store::log_header now = image.header();
    step result;
    if (newest_) {
        if (kept(now, newest_slot_) && unchanged(image, newest_slot_, *newest_)) {
            const auto index = static_cast<std::uint16_t>((newest_slot_ + store::slot_count - now.first_slot) %
                                                          store::slot_count);
            result.arrived = store::kept_records(image, static_cast<std::uint16_t>(index + 1));
        } else {
            result.lost = !(now.next_slot == newest_slot_ && unchanged(image, newest_slot_, *newest_));
            result.arrived = store::kept_records(image);
        }
    } else if (now != header_) {
        // The ring was empty: the first new record went to the old next_slot, the oldest kept if none was lost.
        result.lost = store::is_empty(header_) && now.first_slot != header_.next_slot;
        result.arrived = store::kept_records(image);
    }
    remember(image);
    return result;
}

}  // namespace zephlog::tools
