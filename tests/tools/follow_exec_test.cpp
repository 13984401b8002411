// follow --exec as operators run it, the zephlog command and its programs real child processes: a stop with
// hundreds of programs queued and a start again, with the ring going round meanwhile, runs every kept record at
// least once.
#include "tool_support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace zephlog::test {
namespace {

using namespace std::chrono_literals;

// Polls `done` every 10 ms for up to `patience`; whether it came true. The patience is no assertion on speed, only
// how long a test waits before it reports what it saw.
bool wait_until(const std::function<bool()> &done, std::chrono::seconds patience = 60s) {
    for (auto waited = 0ms; waited < patience; waited += 10ms) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// How often each number appears, one a line, in `text`.
std::map<unsigned, unsigned> runs_of(const std::string &text) {
    std::map<unsigned, unsigned> runs;
    std::istringstream lines(text);
    for (unsigned n = 0; lines >> n;) ++runs[n];
    return runs;
}

class FollowExec : public testing::Test {
protected:
    // Starts `follow --exec` on the log with the cursor file, the program a script under sh; `extra` goes before
    // --exec.
    pid_t follow(const std::string &script, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args{"follow", log, "--cursor-file", cursor};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--exec", "sh", "-c", script, "handler"});
        return start(ZEPHLOG_TOOL, args, dir.file("follow.out"), dir.file("follow.err"));
    }
    std::string err() const { return read_text(dir.file("follow.err")); }
    // A script line that waits while the file `name` of the test's directory is missing.
    std::string wait_for_file(const std::string &name) const {
        return "while [ ! -e '" + dir.file(name) + "' ]; do sleep 0.02; done";
    }

    temp_dir dir;
    const std::string log = dir.file("LOGFILE.DAT"), cursor = dir.file("exec.cursor"), ran = dir.file("ran");
};

// The program of record 2 waits until the ring has gone round past the first 501 records, so that they are
// queued but overwritten in the file; the one of record `stop_at` hangs until the follower is stopped. Started
// again, the follower runs every record the file still keeps that had not run, and the one the stop interrupted
// again when the file keeps it.
TEST_F(FollowExec, AStopWithProgramsQueuedResumesAtTheFirstThatDidNotRun) {
    struct row {
        unsigned stop_at;
        unsigned interrupted_runs;  // how often the program of the interrupted record runs in all
    };
    for (const row r : {row{300, 1}}) {
        SCOPED_TRACE(r.stop_at);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        const std::string script = "echo \"$ZEPHLOG_NUMBER\" >> '" + ran + "'\n" +
                                   "if [ \"$ZEPHLOG_NUMBER\" = 2 ]; then " + wait_for_file("went-round") + "; fi\n" +
                                   "if [ \"$ZEPHLOG_NUMBER\" = " + std::to_string(r.stop_at) + " ]; then " +
                                   wait_for_file("stopped") + "; fi";
        pid_t follower = follow(script, {"--exec-queue", "2000"});  // the log appears later: all of it is new
        store_numbered(log, 1, 999);
        ASSERT_TRUE(wait_until([&] { return read_text(ran) == "1\n2\n"; })) << read_text(ran) << err();
        ASSERT_TRUE(wait_until([&] { return read_text(cursor).find(" slot=0 ") != std::string::npos; })) << err();
        store_numbered(log, 1000, 501);  // slots 999 and 0 to 500: records 1 to 501 are overwritten
        // The follower tells the loss once it looked at the file again, with the records after 999 taken.
        ASSERT_TRUE(wait_until([&] { return err().find("overwritten") != std::string::npos; })) << err();
        write_bytes(dir.file("went-round"), {});
        ASSERT_TRUE(wait_until([&] { return runs_of(read_text(ran)).count(r.stop_at) == 1; })) << err();
        kill(follower, SIGTERM);
        write_bytes(dir.file("stopped"), {});
        EXPECT_EQ(wait_for(follower), 0) << err();

        follower = follow(script, {"--exec-queue", "2000"});
        EXPECT_TRUE(wait_until([&] { return runs_of(read_text(ran)).count(1500) == 1; })) << err();
        kill(follower, SIGTERM);
        EXPECT_EQ(wait_for(follower), 0) << err();
        const std::map<unsigned, unsigned> runs = runs_of(read_text(ran));
        std::vector<unsigned> never_ran;
        for (unsigned n = 502; n <= 1500; ++n) {
            if (runs.count(n) == 0) never_ran.push_back(n);
        }
        EXPECT_EQ(never_ran.size(), 0u) << "first never run: " << (never_ran.empty() ? 0 : never_ran.front());
        EXPECT_EQ(runs.at(r.stop_at), r.interrupted_runs);
    }
}

}  // namespace
}  // namespace zephlog::test
