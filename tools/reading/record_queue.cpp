/*
 * One mutex guards all state, with pushers waiting on room_ and takers on arrived_. The limit
 * counts the messages waiting plus those taken and not yet acknowledged, so a sender's unconfirmed
 * messages keep holding room. The reader stalls until acknowledged() frees it.
 */
#include "reading/record_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zephlog::tools {

// A limit of 0 is raised to 1; otherwise push would wait forever.
record_queue::record_queue(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

bool record_queue::push(std::vector<queued_message> messages) {
    std::unique_lock lock(mutex_);
    for (auto next = messages.begin(); next != messages.end();) {
        room_.wait(lock, [&] { return closed_ || waiting_.size() + taken_ < limit_; });
        if (closed_) return false;
        // Adds only what fits: with limit 4, one waiting and two taken, room is 1, so of three
        // messages one goes in now and the rest after acknowledgments.
        const auto room = static_cast<std::ptrdiff_t>(limit_ - waiting_.size() - taken_);
        const auto end = next + std::min(room, messages.end() - next);
        waiting_.insert(waiting_.end(), std::make_move_iterator(next), std::make_move_iterator(end));
        next = end;
        arrived_.notify_one();
    }
    return true;
}

std::vector<queued_message> record_queue::take(std::size_t most) {
    std::unique_lock lock(mutex_);
    // finished_ wakes it even when nothing is waiting, and it then returns no messages.
    arrived_.wait(lock, [&] { return closed_ || finished_ || !waiting_.empty(); });
    if (closed_) return {};
    const auto count = static_cast<std::ptrdiff_t>(std::min(most, waiting_.size()));
    std::vector<queued_message> taken(std::make_move_iterator(waiting_.begin()),
                                      std::make_move_iterator(waiting_.begin() + count));
    waiting_.erase(waiting_.begin(), waiting_.begin() + count);
    taken_ += taken.size();
    return taken;
}

void record_queue::acknowledged(std::size_t count) {
    const std::lock_guard lock(mutex_);
    taken_ -= std::min(count, taken_);
    room_.notify_one();
}

void record_queue::finish() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    arrived_.notify_all();
}

void record_queue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_.clear();
    room_.notify_all();
    arrived_.notify_all();
}

}  // namespace zephlog::tools
