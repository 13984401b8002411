// follow --exec's queue with real programs (sh scripts): one at a time, each with its record's variables, records
// handed on in order and only once their program ended, a full queue dropping and telling it once, a failing
// program told and passed by, one that runs too long or is stopped ended with what it started, one that cannot be
// started holding its records until it can.
#include "commands/exec_queue.h"

#include "store/writer.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace zephlog::tools {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::temp_dir;

kept_record record_of(std::uint16_t slot, std::uint16_t number, std::vector<std::string_view> lines = {"line"}) {
    return {slot, store::make_record(1765441800, 3, number, lines)};
}

class ExecQueue : public testing::Test {
protected:
    // A queue running `command` with the records' variables; records handed on go to handed_.
    std::unique_ptr<exec_queue> queue(std::vector<std::string> command, std::size_t limit = default_exec_queue,
                                      double timeout = default_exec_timeout) {
        return std::make_unique<exec_queue>(
            exec_settings{std::move(command), limit, timeout, false},
            [this](const kept_record &entry) { return record_environment(entry, labels_, &catalog_, nullptr); },
            [this](const cursor &place) { handed_.push_back(static_cast<std::uint16_t>(place.digest)); }, report_);
    }
    std::unique_ptr<exec_queue> queue(const std::string &script, std::size_t limit = default_exec_queue,
                                      double timeout = default_exec_timeout) {
        return queue({"sh", "-c", script, "handler"}, limit, timeout);
    }
    // Offers `entry` with a place whose digest is its number, so that handed_ shows which places were handed on.
    static void offer(exec_queue &q, const kept_record &entry, bool runs) {
        q.offer(entry, cursor{entry.slot, entry.record.error_number, 0, {}}, runs);
    }
    // Steps `q` until it is done with every record; false when it takes longer than 20 seconds.
    static bool drain(exec_queue &q) {
        for (int i = 0; i < 2000 && q.busy(); ++i) q.step(10ms);
        return !q.busy();
    }

    temp_dir dir_;
    const std::string out_ = dir_.file("out");
    type_labels labels_;
    number_catalog catalog_ = number_catalog::parse("100-199 backup\n", "catalog");
    std::vector<std::uint16_t> handed_;
    std::ostringstream report_;
};

TEST_F(ExecQueue, RunsOneProgramAtATimeWithTheRecordsVariables) {
    // Each run notes its variables and whether another run was going on (a lock directory it makes and removes).
    auto q = queue("mkdir '" + dir_.file("lock") + "' || echo OVERLAP >> '" + out_ + "'\n" +
                   "printf '%s|%s|%s|%s|%s|%s\\n' \"$ZEPHLOG_TIME\" \"$ZEPHLOG_TYPE\" \"$ZEPHLOG_TYPE_NAME\" "
                   "\"$ZEPHLOG_NUMBER\" \"$ZEPHLOG_APP\" \"$ZEPHLOG_TEXT\" >> '" + out_ + "'\n" +
                   "sleep 0.2; rmdir '" + dir_.file("lock") + "'");
    offer(*q, record_of(0, 150, {"first\x1b[2J", "second $(x) `y` ; *\xE2\x80\xAE"}), true);
    offer(*q, record_of(1, 7), false);  // filtered out: handed on after the one before it, never run
    offer(*q, record_of(2, 42), true);
    EXPECT_TRUE(handed_.empty());  // the first program still runs
    ASSERT_TRUE(drain(*q));
    // The text is escaped as on a terminal: an escape sequence or a right-to-left override acts on nothing.
    EXPECT_EQ(read_text(out_), "1765441800|3|ERROR|150|backup|first\\x1b[2J\nsecond $(x) `y` ; *\\xe2\\x80\\xae\n"
                               "1765441800|3|ERROR|42||line\n");
    EXPECT_EQ(handed_, (std::vector<std::uint16_t>{150, 7, 42}));
    EXPECT_EQ(report_.str(), "");
}

TEST_F(ExecQueue, AFullQueueDropsAndTellsItOnce) {
    // The first program waits until the test lets it go; two records fit in the queue, three are dropped.
    auto q = queue("while [ ! -e '" + dir_.file("go") + "' ]; do sleep 0.05; done; echo \"$ZEPHLOG_NUMBER\" >> '" +
                       out_ + "'",
                   2);
    for (std::uint16_t n = 1; n <= 6; ++n) offer(*q, record_of(n, n), true);
    q->step(100ms);
    EXPECT_TRUE(handed_.empty());
    EXPECT_EQ(report_.str(), "");
    test::write_bytes(dir_.file("go"), {});
    ASSERT_TRUE(drain(*q));
    EXPECT_EQ(read_text(out_), "1\n2\n3\n");
    EXPECT_EQ(handed_, (std::vector<std::uint16_t>{1, 2, 3, 6}));  // the dropped ones pass with the last run
    EXPECT_EQ(report_.str(), "-- follow --exec: 3 records were not run: the queue of 2 was full --\n");
}

TEST_F(ExecQueue, AFailingProgramIsToldAndTheNextRuns) {
    auto q = queue("echo \"$ZEPHLOG_NUMBER\" >> '" + out_ + "'; [ \"$ZEPHLOG_NUMBER\" != 7 ] || exit 3; "
                   "[ \"$ZEPHLOG_NUMBER\" != 8 ] || kill -9 $$");
    for (std::uint16_t n = 7; n <= 9; ++n) offer(*q, record_of(n, n), true);
    ASSERT_TRUE(drain(*q));
    EXPECT_EQ(read_text(out_), "7\n8\n9\n");
    EXPECT_EQ(report_.str(), "zephlog: follow: sh exited with status 3 (record in slot 7, number 7)\n"
                             "zephlog: follow: sh was killed by signal 9 (Killed) (record in slot 8, number 8)\n");
    EXPECT_EQ(handed_, (std::vector<std::uint16_t>{7, 8, 9}));

}

// Nothing is dropped while the program cannot be started: its record and those after it wait, told once, and run
// once it can be started again.
TEST_F(ExecQueue, AProgramThatCannotBeStartedHoldsItsRecordsUntilItCan) {
    const std::string program = dir_.file("handler");
    struct row {
        const char *name;
        std::function<void()> break_it, mend_it;
        std::string why;
    };
    const std::string script = "#!/bin/sh\necho \"$ZEPHLOG_NUMBER\" >> '" + out_ + "'\n";
    const auto write_program = [&](std::filesystem::perms mode) {
        std::ofstream(program) << script;
        std::filesystem::permissions(program, mode);
    };
    const row rows[] = {
        {"missing", [&] { std::filesystem::remove(program); },
         [&] { write_program(std::filesystem::perms::owner_all); }, "No such file or directory"},
        {"not executable", [&] { write_program(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write); },
         [&] { std::filesystem::permissions(program, std::filesystem::perms::owner_all); }, "Permission denied"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        handed_.clear();
        report_.str("");
        std::filesystem::remove(out_);
        r.break_it();
        auto q = queue(std::vector<std::string>{program});
        offer(*q, record_of(4, 10), true);
        offer(*q, record_of(5, 11), true);
        offer(*q, record_of(6, 12), false);
        for (int i = 0; i < 150; ++i) q->step(10ms);  // a second attempt is due after one second
        EXPECT_TRUE(handed_.empty());
        EXPECT_EQ(report_.str(), "zephlog: follow: cannot run " + program + ": " + r.why + " (record in slot 4, number "
                                 "10): it and the records after it wait; tried again with pauses up to 60 s\n");
        r.mend_it();
        ASSERT_TRUE(drain(*q));
        EXPECT_EQ(read_text(out_), "10\n11\n");
        EXPECT_EQ(handed_, (std::vector<std::uint16_t>{10, 11, 12}));
        EXPECT_NE(report_.str().find("zephlog: follow: " + program + " started, after "), std::string::npos)
            << report_.str();
    }
}

// Whether the process `pid` is gone: ended, or a zombie that its new parent has not reaped yet.
bool gone(const std::string &pid_text) {
    const pid_t pid = std::stoi(pid_text);
    if (kill(pid, 0) != 0) return true;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end, 4, ") Z ") == 0;
}

bool wait_until_gone(const std::string &pid_text) {
    for (int i = 0; i < 2000 && !gone(pid_text); ++i) std::this_thread::sleep_for(10ms);
    return gone(pid_text);
}

// A program that runs longer than the time-out is ended with what it started (a process in the background of
// its group), whether it heeds SIGTERM or not, and counts as failed: its record is handed on, the next one runs.
TEST_F(ExecQueue, AProgramThatRunsTooLongIsEndedWithWhatItStarted) {
    for (const std::string trap : {"", "trap '' TERM; "}) {
        SCOPED_TRACE(trap);
        handed_.clear();
        report_.str("");
        std::filesystem::remove(out_);
        const std::string background = dir_.file("background");
        auto q = queue(trap + "if [ \"$ZEPHLOG_NUMBER\" = 1 ]; then sleep 300 & echo $! > '" + background +
                           "'; wait; fi; echo \"$ZEPHLOG_NUMBER\" >> '" + out_ + "'",
                       default_exec_queue, 0.3);
        offer(*q, record_of(1, 1), true);
        offer(*q, record_of(2, 2), true);
        ASSERT_TRUE(drain(*q));
        EXPECT_EQ(read_text(out_), "2\n");
        EXPECT_EQ(handed_, (std::vector<std::uint16_t>{1, 2}));
        EXPECT_EQ(report_.str(), "zephlog: follow: sh ran longer than 0.3 s and was ended (record in slot 1, number 1)\n");
        EXPECT_TRUE(wait_until_gone(read_text(background)));
    }
}

// A stop ends the running program: one that ends with success on SIGTERM is done with; one that does not runs
// again at the next start (with a cursor file), as do the queued ones.
TEST_F(ExecQueue, AStopEndsTheRunningProgramAndLeavesTheQueuedOnes) {
    struct row {
        std::string on_term;
        std::vector<std::uint16_t> handed;
        std::string report;
    };
    const row rows[] = {
        {"", {}, "zephlog: follow: stopped before its program ended: sh was killed by signal 15 (Terminated) (record in "
                 "slot 1, number 1)\n-- follow --exec: stopped with 2 records not run --\n"},
        {"trap 'exit 0' TERM; ", {1}, "-- follow --exec: stopped with 1 record not run --\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.on_term);
        handed_.clear();
        report_.str("");
        std::filesystem::remove(dir_.file("ready"));
        auto q = queue(r.on_term + "touch '" + dir_.file("ready") + "'; sleep 300 & wait");
        offer(*q, record_of(1, 1), true);
        offer(*q, record_of(2, 2), true);
        offer(*q, record_of(3, 3), false);
        for (int i = 0; i < 2000 && !std::filesystem::exists(dir_.file("ready")); ++i) q->step(10ms);
        q->finish();
        EXPECT_EQ(handed_, r.handed);
        EXPECT_EQ(report_.str(), r.report);
    }
}

TEST(ExecCommand, EverythingAfterExecIsTheProgramsOwn) {
    struct row {
        std::vector<const char *> line;
        int parsed;
        std::vector<std::string> command;
    };
    const row rows[] = {
        {{"zephlog", "follow", "-p", "error", "--exec", "mail", "-s", "zephlog: $X", "--", "ops@example"},
         4,
         {"mail", "-s", "zephlog: $X", "--", "ops@example"}},
        {{"zephlog", "follow", "--exec", "notify", "--exec"}, 2, {"notify", "--exec"}},
        {{"zephlog", "follow", "-n", "0"}, 4, {}},
        {{"zephlog", "follow", "--", "--exec"}, 4, {}},  // a file named --exec
        {{"zephlog", "show", "--exec", "x"}, 4, {}},      // show has no --exec: its parser says so
        {{"zephlog"}, 1, {}},
    };
    for (const row &r : rows) {
        std::vector<std::string> command{"left over"};
        EXPECT_EQ(split_exec_command(static_cast<int>(r.line.size()), r.line.data(), command), r.parsed) << r.line.back();
        EXPECT_EQ(command, r.command);
    }
    const char *alone[] = {"zephlog", "follow", "--exec"};
    std::vector<std::string> command;
    EXPECT_THROW(split_exec_command(3, alone, command), std::invalid_argument);
}

}  // namespace
}  // namespace zephlog::tools
