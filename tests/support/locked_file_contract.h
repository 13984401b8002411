// What the locked file promises on every OS, as typed tests. Each OS's test instantiates them with its own fixture:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Posix, LockedFileContract, LockedFile);
// where the fixture, a testing::Test, has
//   zephlog::platform::cc_file *open_file() const   the store's open of the fixture's file ("RWBC")
//   bool lock_is_free() const                       whether another handle of the file could take the lock now
//   std::uintmax_t file_size() const                the file's size on disk
//   void start_holder()                             has another process open the file, write "half a record" at
//                                                   its start and hold the lock; returns once the lock is held
//   void kill_holder()                              kills that process and waits for its end
#pragma once

#include "platform/locked_file.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

template <typename Fixture>
class LockedFileContract : public Fixture {};

TYPED_TEST_SUITE_P(LockedFileContract);

TYPED_TEST_P(LockedFileContract, CreatesTheFileAndReadsWritesAnywhere) {
    namespace platform = zephlog::platform;
    platform::cc_file *file = this->open_file();
    ASSERT_NE(file, nullptr);
    std::array<char, 4> buffer{'k', 'e', 'e', 'p'};
    EXPECT_EQ(platform::CCFREADBASE(buffer.data(), 4, 1, file), 0u);  // empty: nothing read, buffer as it was
    EXPECT_EQ(std::string(buffer.data(), 4), "keep");
    EXPECT_EQ(platform::CCFSEEK(file, 10, 0), 0);
    EXPECT_EQ(platform::CCFWRITEBASE("abcd", 2, 2, file), 2u);
    EXPECT_LT(platform::CCFSEEK(file, -1, 0), 0);
    EXPECT_EQ(platform::CCFSEEK(file, -2, 1), 0);  // from the current offset, 14
    EXPECT_EQ(platform::CCFREADBASE(buffer.data(), 1, 4, file), 2u);
    EXPECT_EQ(std::string(buffer.data(), 2), "cd");
    EXPECT_EQ(platform::CCFSEEK(file, -3, 2), 0);  // from the end
    EXPECT_EQ(platform::CCFTELL(file), 11);
    EXPECT_EQ(platform::CCFREADBASE(buffer.data(), 3, 1, file), 1u);
    EXPECT_EQ(std::string(buffer.data(), 3), "bcd");
    EXPECT_EQ(platform::cc_lock_close(file), 0);
    EXPECT_EQ(this->file_size(), 14u);
}

TYPED_TEST_P(LockedFileContract, HoldsTheLockUntilClosedAndAWaitingOpenerGetsItThen) {
    namespace platform = zephlog::platform;
    platform::cc_file *file = this->open_file();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(this->lock_is_free());
    std::atomic<bool> second_open{false};
    std::thread waiter([&] {
        platform::cc_file *second = this->open_file();
        second_open = second != nullptr;
        if (second != nullptr) platform::cc_lock_close(second);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second_open);  // still waiting
    platform::cc_lock_close(file);
    waiter.join();
    EXPECT_TRUE(second_open);
    EXPECT_TRUE(this->lock_is_free());
}

// The system drops the lock of a process that dies holding it, so the next opener gets in.
TYPED_TEST_P(LockedFileContract, AHolderThatIsKilledLeavesTheFileFree) {
    namespace platform = zephlog::platform;
    ASSERT_NO_FATAL_FAILURE(this->start_holder());
    EXPECT_FALSE(this->lock_is_free());
    this->kill_holder();
    platform::cc_file *file = this->open_file();
    ASSERT_NE(file, nullptr);
    std::array<char, 13> buffer{};
    EXPECT_EQ(platform::CCFREADBASE(buffer.data(), 1, buffer.size(), file), buffer.size());
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "half a record");
    platform::cc_lock_close(file);
}

REGISTER_TYPED_TEST_SUITE_P(LockedFileContract, CreatesTheFileAndReadsWritesAnywhere,
                            HoldsTheLockUntilClosedAndAWaitingOpenerGetsItThen, AHolderThatIsKilledLeavesTheFileFree);
