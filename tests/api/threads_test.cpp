// Calls from a threaded program whose other threads fork or unload modules meanwhile, with real child processes
// and a real loader.
#include "log_to.h"
#include "no_file.h"
#include "samples.h"
#include "temp_dir.h"
#include "zephlog.h"
#include "zephlog_strings.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

ZEPHLOG_SAMPLE_STRING_TABLE()

namespace {

using zephlog::test::log_to;
using zephlog::test::no_file_ops;
using zephlog::test::nowhere;
namespace store = zephlog::store;
namespace platform = zephlog::platform;

// A thread that logs into one file without pause until the fixture ends, so that a fork or an unload in the test
// body lands inside a call, most of the time inside a store.
class BusyLogger : public testing::Test {
protected:
    void SetUp() override {
        logger_ = std::thread([this] {
            while (!stop_.load()) log_to(destination, 2, 7, "busy %1%", "logger");
        });
        while (!started()) std::this_thread::yield();
    }
    void TearDown() override {
        stop_.store(true);
        logger_.join();
    }
    bool started() const { return std::filesystem::exists(path); }

    zephlog::test::temp_dir dir;
    const std::string path = dir.file("LOGFILE.DAT");
    const store::log_destination destination{&platform::system_file_ops, path.c_str()};

private:
    std::atomic<bool> stop_{false};
    std::thread logger_;
};

// Whether `child` ends within `limit`; killed if not.
bool ends_within(pid_t child, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr int fork_rounds = 20;

TEST_F(BusyLogger, AChildThatLogsAfterAForkDoesNotHang) {
    for (int round = 0; round < fork_rounds; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            log_to(destination, 1, 8, "from the child");
            _exit(0);
        }
        ASSERT_TRUE(ends_within(child, std::chrono::seconds(10))) << "round " << round;
    }
}

// A child that never logs must not keep the file locked: the parent stores while the child still lives.
TEST_F(BusyLogger, AChildThatDoesNotLogHoldsNoLock) {
    constexpr int child_life_ms = 3000;
    for (int round = 0; round < fork_rounds; ++round) {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(gate[1]);
            pollfd wait_for_parent{gate[0], POLLIN, 0};
            poll(&wait_for_parent, 1, child_life_ms);  // ends when the parent closes the gate, or after its life
            _exit(0);
        }
        close(gate[0]);
        log_to(destination, 1, 9, "from the parent");
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the store waited for the child to end, round " << round;
        close(gate[1]);
        ASSERT_TRUE(ends_within(child, std::chrono::seconds(10)));
    }
}


// One thread loads and unloads a module while another logs with it: each call gets the module's strings or,
// once it is gone, empty ones, and never reads the unloaded module.
TEST_F(BusyLogger, AModuleUnloadedWhileAnotherThreadLogsWithIt) {
    std::atomic<bool> done{false};
    std::thread logger([&] {
                while (!done.load()) log_to(nowhere, 3, 10, "with the module");
    });
    for (int cycle = 0; cycle < 20000; ++cycle) {
        void *module = dlopen(ZEPHLOG_TEST_STRINGS_MODULE, RTLD_NOW);
        ASSERT_NE(module, nullptr) << dlerror();
        dll_set_zeph_log_inst(module);
        ASSERT_EQ(dlclose(module), 0);
    }
    done.store(true);
    logger.join();
    dll_set_zeph_log_inst(nullptr);
}

}  // namespace
