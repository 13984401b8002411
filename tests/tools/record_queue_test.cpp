// forward's queue between its reading and sending threads: bounded by what is not acknowledged yet, a full one
// holds the reader, an empty one the sender, and the end (finish) or a stop (close) lets both go.
#include "reading/record_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace zephlog::tools {
namespace {

using namespace std::chrono_literals;

queued_message message(const std::string &text) { return {text, std::nullopt}; }

std::vector<std::string> texts(const std::vector<queued_message> &messages) {
    std::vector<std::string> result;
    for (const queued_message &m : messages) result.push_back(m.text);
    return result;
}

// A task that has not ended in a while is taken to wait; one that must end is given all the time it needs.
template <typename T>
bool waits(const std::future<T> &task) {
    return task.wait_for(200ms) == std::future_status::timeout;
}

// Room comes back only with the collector's acknowledgement: taking messages does not free theirs.
TEST(RecordQueue, AFullQueueHoldsTheReaderUntilTheCollectorHasAMessage) {
    record_queue queue(2);
    ASSERT_TRUE(queue.push(message("a")));
    ASSERT_TRUE(queue.push(message("b")));
    std::future<bool> third = std::async(std::launch::async, [&] { return queue.push(message("c")); });
    EXPECT_TRUE(waits(third));
    EXPECT_EQ(texts(queue.take(10)), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(waits(third)) << "taken messages still hold their room";
    queue.acknowledged(1);
    EXPECT_TRUE(third.get());
    queue.finish();
    EXPECT_EQ(texts(queue.take(10)), (std::vector<std::string>{"c"})) << "dropped rather than waited for room";
}

TEST(RecordQueue, TakesAtMostWhatIsAskedInOrderAndWaitsForMore) {
    record_queue queue(100);
    for (const char *text : {"a", "b", "c"}) ASSERT_TRUE(queue.push(message(text)));
    EXPECT_EQ(texts(queue.take(2)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(texts(queue.take(2)), (std::vector<std::string>{"c"}));
    std::future<std::vector<queued_message>> next = std::async(std::launch::async, [&] { return queue.take(2); });
    EXPECT_TRUE(waits(next));
    ASSERT_TRUE(queue.push(message("d")));
    EXPECT_EQ(texts(next.get()), (std::vector<std::string>{"d"}));
}

// What one look read is pushed at once: a sender waiting meanwhile takes it whole, and a look larger than the room
// left goes in as room comes back, in its order.
TEST(RecordQueue, ALooksMessagesAreTakenTogetherAndWaitForRoomInTheirOrder) {
    const auto look = [](std::initializer_list<const char *> names) {
        std::vector<queued_message> messages;
        for (const char *name : names) messages.push_back(message(name));
        return messages;
    };
    {
        record_queue queue(100);
        std::future<std::vector<queued_message>> sender = std::async(std::launch::async, [&] { return queue.take(10); });
        EXPECT_TRUE(waits(sender));
        ASSERT_TRUE(queue.push(look({"a", "b", "c"})));
        EXPECT_EQ(texts(sender.get()), (std::vector<std::string>{"a", "b", "c"}));
    }
    {
        record_queue queue(2);
        std::future<bool> reader = std::async(std::launch::async, [&] { return queue.push(look({"a", "b", "c"})); });
        EXPECT_TRUE(waits(reader));
        EXPECT_EQ(texts(queue.take(10)), (std::vector<std::string>{"a", "b"}));
        queue.acknowledged(2);
        EXPECT_TRUE(reader.get());
        EXPECT_EQ(texts(queue.take(10)), (std::vector<std::string>{"c"}));
    }
}

// The end of the reading hands out what is left, then nothing; a stop drops what is left and lets a waiting
// reader and a waiting sender go at once.
TEST(RecordQueue, FinishDrainsAndCloseLetsBothSidesGo) {
    {
        record_queue queue(100);
        std::future<std::vector<queued_message>> waiting =
            std::async(std::launch::async, [&] { return queue.take(5); });
        EXPECT_TRUE(waits(waiting));
        queue.finish();
        EXPECT_TRUE(waiting.get().empty());
    }
    {
        record_queue queue(100);
        ASSERT_TRUE(queue.push(message("a")));
        queue.finish();
        EXPECT_EQ(texts(queue.take(5)), (std::vector<std::string>{"a"}));
        EXPECT_TRUE(queue.take(5).empty());
    }
    {
        record_queue queue(1);
        ASSERT_TRUE(queue.push(message("a")));
        std::future<bool> reader = std::async(std::launch::async, [&] { return queue.push(message("b")); });
        EXPECT_TRUE(waits(reader));
        queue.close();
        EXPECT_FALSE(reader.get());
        EXPECT_TRUE(queue.take(5).empty()) << "a stop hands out nothing more";
        EXPECT_FALSE(queue.push(message("c")));
    }
    {
        record_queue queue(1);
        std::future<std::vector<queued_message>> sender = std::async(std::launch::async, [&] { return queue.take(5); });
        EXPECT_TRUE(waits(sender));
        queue.close();
        EXPECT_TRUE(sender.get().empty());
    }
}

}  // namespace
}  // namespace zephlog::tools
