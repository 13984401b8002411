#include "reading/record_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zephlog::tools {

record_queue::record_queue(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

bool record_queue::push(queued_message message) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || waiting_.size() + taken_ < limit_; });
    if (closed_) return false;
    waiting_.push_back(std::move(message));
    arrived_.notify_one();
    return true;
}

std::vector<queued_message> record_queue::take(std::size_t most) {
    std::unique_lock lock(mutex_);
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
