// follow --exec as operators run it, the zephlog command and its programs real child processes: a stop with
// hundreds of programs queued and a start again, with the ring going round meanwhile, runs every kept record at
// least once; what a start runs for the records already kept; a program ends with the follower, however that
// ends; what is refused at the start.
#include "tool_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

// Waits until a reader opens the file at `path` and closes it again, having read it (the follower looks at the
// file once a second while a program runs); whether one did within a minute.
bool wait_for_a_look(const std::string &path) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0) return false;
    bool opened = false, looked = false;
    for (int tries = 0; tries < 6000 && !looked; ++tries) {
        alignas(inotify_event) char events[4096];
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            looked = looked || (opened && (event->mask & IN_CLOSE_NOWRITE) != 0);
            opened = opened || (event->mask & IN_OPEN) != 0;  // an open after the store: it reads all of it
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (!looked) std::this_thread::sleep_for(10ms);
    }
    close(watch);
    return looked;
}

class FollowExec : public testing::Test {
protected:
    // Starts `follow --exec` on the log with the cursor file, the program a script under sh; `extra` goes before
    // --exec.
    pid_t follow(const std::string &script, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args{"follow", log, "--cursor-file", cursor};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--exec", "sh", "-c", script, "handler"});
        return started(start(ZEPHLOG_TOOL, args, dir.file("follow.out"), dir.file("follow.err")));
    }
    // Notes a follower, so that one a failed assertion leaves running is killed at the end of the test.
    pid_t started(pid_t follower) {
        running_.insert(follower);
        return follower;
    }
    // Sends `signal` to the follower; its exit status.
    int end_follower(pid_t follower, int signal) {
        kill(follower, signal);
        running_.erase(follower);
        return wait_for(follower);
    }
    void TearDown() override {
        for (const pid_t follower : std::set<pid_t>(running_)) end_follower(follower, SIGKILL);
    }
    std::string err() const { return read_text(dir.file("follow.err")); }
    // A script line that waits while the file `name` of the test's directory is missing.
    std::string wait_for_file(const std::string &name) const {
        return "while [ ! -e '" + dir.file(name) + "' ]; do sleep 0.02; done";
    }

    std::set<pid_t> running_;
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
    for (const row r : {row{300, 1}, row{700, 2}}) {
        SCOPED_TRACE(r.stop_at);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        const std::string script = "echo \"$ZEPHLOG_NUMBER\" >> '" + ran + "'\n" +
                                   "if [ \"$ZEPHLOG_NUMBER\" = 2 ]; then " + wait_for_file("went-round") + "; fi\n" +
                                   "if [ \"$ZEPHLOG_NUMBER\" = " + std::to_string(r.stop_at) + " ]; then " +
                                   wait_for_file("stopped") + "; fi";
        pid_t follower = follow(script, {"--exec-queue", "2000"});  // the log appears later: all of it is new
        ASSERT_TRUE(wait_until([&] { return err().find("to appear") != std::string::npos; })) << err();
        store_numbered(log, 1, 999);
        ASSERT_TRUE(wait_until([&] { return read_text(ran) == "1\n2\n"; })) << read_text(ran) << err();
        ASSERT_TRUE(wait_until([&] { return read_text(cursor).find(" slot=0 ") != std::string::npos; })) << err();
        store_numbered(log, 1000, 501);  // slots 999 and 0 to 500: records 1 to 501 are overwritten
        ASSERT_TRUE(wait_for_a_look(log)) << err();  // and 1000 to 1500 queued
        write_bytes(dir.file("went-round"), {});
        ASSERT_TRUE(wait_until([&] { return runs_of(read_text(ran)).count(r.stop_at) == 1; })) << err();
        EXPECT_EQ(end_follower(follower, SIGTERM), 0) << err();
        // Queued records the ring overwrote were read, and they ran: no loss to tell.
        EXPECT_EQ(err().find("overwritten"), std::string::npos) << err();
        write_bytes(dir.file("stopped"), {});

        follower = follow(script, {"--exec-queue", "2000"});
        EXPECT_TRUE(wait_until([&] { return runs_of(read_text(ran)).count(1500) == 1; })) << err();
        EXPECT_EQ(end_follower(follower, SIGTERM), 0) << err();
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

namespace zephlog::test {
namespace {

// A new cursor file, like none, runs the program for none of the records already kept unless asked: -n N for the
// last N, --exec-backlog for all; then for every new one. A second follower on the cursor is refused.
TEST_F(FollowExec, ANewCursorRunsOnlyForNewRecordsUnlessAsked) {
    struct row {
        bool with_cursor;
        std::vector<std::string> args;
        std::string ran;
    };
    const row rows[] = {
        {true, {}, "4\n"},
        {true, {"-n", "0"}, "4\n"},
        {true, {"-n", "1"}, "3\n4\n"},
        {true, {"--exec-backlog"}, "1\n2\n3\n4\n"},
        {false, {"--exec-backlog"}, "1\n2\n3\n4\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args) + (r.with_cursor ? " with a cursor" : ""));
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        store_numbered(log, 1, 3);
        const std::string script = "echo \"$ZEPHLOG_NUMBER\" >> '" + ran + "'";
        std::vector<std::string> args{"follow", log};
        if (r.with_cursor) args.insert(args.end(), {"--cursor-file", cursor});
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.insert(args.end(), {"--exec", "sh", "-c", script, "handler"});
        const pid_t follower = started(start(ZEPHLOG_TOOL, args, dir.file("follow.out"), dir.file("follow.err")));
        if (r.with_cursor) {  // the follower holds the cursor once it tells that it is a new one
            ASSERT_TRUE(wait_until([&] { return err().find("no cursor file") != std::string::npos; })) << err();
            const run_result second = zephlog({"follow", log, "--cursor-file", cursor, "--exec", "true"}, dir);
            EXPECT_EQ(second.status, 1);
            EXPECT_NE(second.err.find("is in use by process " + std::to_string(follower)), std::string::npos)
                << second.err;
        }
        // The first look comes right after that notice or, with --exec-backlog, before record 3 runs; entry 4 is
        // stored after it.
        if (r.ran.size() > 2) {
            ASSERT_TRUE(wait_until([&] { return runs_of(read_text(ran)).count(3) == 1; })) << err();
        } else {
            std::this_thread::sleep_for(300ms);
        }
        store_numbered(log, 4, 1);
        EXPECT_TRUE(wait_until([&] { return runs_of(read_text(ran)).count(4) == 1; })) << err();
        EXPECT_EQ(end_follower(follower, SIGTERM), 0) << err();
        EXPECT_EQ(read_text(ran), r.ran) << err();
    }
}

// The program, and what it started, do not outlive the follower: a stop ends it within a grace, though it heeds
// no SIGTERM; a follower killed outright takes it along (on Linux, by the parent-death signal).
TEST_F(FollowExec, TheProgramEndsWithTheFollower) {
    const std::string script = "trap '' TERM; echo $$ > '" + dir.file("program") + "'; " + wait_for_file("never");
    for (const int stop : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(stop);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        const pid_t follower = follow(script);
        ASSERT_TRUE(wait_until([&] { return err().find("to appear") != std::string::npos; })) << err();
        store_numbered(log, 1, 1);
        ASSERT_TRUE(wait_until([&] { return read_text(dir.file("program")).find('\n') != std::string::npos; }))
            << err();
        const pid_t program = std::stoi(read_text(dir.file("program")));
        EXPECT_EQ(end_follower(follower, stop), stop == SIGTERM ? 0 : 128 + SIGKILL) << err();
        EXPECT_TRUE(wait_until([&] { return kill(program, 0) != 0 || read_text("/proc/" + std::to_string(program) +
                                                                               "/stat").find(") Z ") != std::string::npos; }))
            << "the program " << program << " outlived the follower";
        if (stop == SIGTERM) {
            EXPECT_NE(err().find("stopped before its program ended: sh was killed by signal 9 (Killed) (record in slot "
                                 "0, number 1)"), std::string::npos) << err();
        }
    }
}

// A program that cannot be started, and options that do not go together, are refused before anything is read.
TEST_F(FollowExec, WhatCannotRunIsRefusedAtTheStart) {
    std::filesystem::create_directory(dir.file("a-directory"));
    std::ofstream(dir.file("not-executable")) << "#!/bin/sh\n";
    chmod(dir.file("not-executable").c_str(), 0644);
    store_numbered(log, 1, 1);
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--exec", dir.file("missing")}, "cannot run " + dir.file("missing") + ": No such file or directory"},
        {{"--exec", dir.file("a-directory")}, "cannot run " + dir.file("a-directory") + ": Is a directory"},
        {{"--exec", "no-such-program-here"}, "cannot run no-such-program-here: not found in PATH"},
        {{"--exec", dir.file("not-executable")}, "cannot run " + dir.file("not-executable") + ": Permission denied"},
        {{"-n", "2", "--exec-backlog", "--exec", "true"}, "--exec-backlog runs the program for every kept record"},
    };
    for (const auto &[args, said] : rows) {
        SCOPED_TRACE(said);
        std::vector<std::string> line{"follow", log, "--cursor-file", cursor};
        line.insert(line.end(), args.begin(), args.end());
        const run_result r = zephlog(line, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(cursor));
    }
}

}  // namespace
}  // namespace zephlog::test
