// The messages that forward's reader has read and the collector has not acknowledged yet, handed from the reading
// thread to the sending one. The queue is bounded: a full one makes the reader wait for room, so that what the ring
// overwrites meanwhile is found lost at the next look (and told), never dropped here in silence.
#pragma once

#include "reading/cursor.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephlog::tools {

struct queued_message {
    std::string text;
    std::optional<cursor> place;  // the reader's place once this message is delivered
};

class record_queue {
public:
    // Holds at most `limit` messages (at least one), counting those taken and not yet acknowledged.
    explicit record_queue(std::size_t limit);

    // Adds `messages` in their order, as many at a time as there is room for, so that the messages one look read
    // are taken together; waits while the queue is full. False once the queue is closed: those not added by then
    // are not.
    bool push(std::vector<queued_message> messages);
    bool push(queued_message message) {
        std::vector<queued_message> one;
        one.push_back(std::move(message));
        return push(std::move(one));
    }
    // The oldest messages not taken yet, at most `most` of them, waiting until there is one; none once the queue
    // is closed, or finished with nothing left. They keep their room until acknowledged().
    std::vector<queued_message> take(std::size_t most);
    // The collector has `count` more of the messages taken: their room is free.
    void acknowledged(std::size_t count);

    // The reader has nothing more to add: take() hands out what is left, then nothing.
    void finish();
    // A stop: both sides return at once, and what is queued is dropped (it is read again at the next start).
    void close();

private:
    std::mutex mutex_;
    std::condition_variable room_, arrived_;
    std::deque<queued_message> waiting_;
    std::size_t limit_;
    std::size_t taken_ = 0;  // taken and not acknowledged
    bool finished_ = false;
    bool closed_ = false;
};

}  // namespace zephlog::tools
