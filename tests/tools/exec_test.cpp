// follow --exec's queue with real programs (sh scripts): one at a time, each with its record's variables, records
// handed on in order and only once their program ended, a full queue dropping and telling it once, a failing or
// missing program told and passed by.
#include "reading/exec_queue.h"

#include "store/writer.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <sstream>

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
    // A queue running `script` under sh, with the records' variables; records handed on go to handed_.
    std::unique_ptr<exec_queue> queue(const std::string &script, std::size_t limit = default_exec_queue) {
        return std::make_unique<exec_queue>(
            std::vector<std::string>{"sh", "-c", script, "handler"}, limit,
            [this](const kept_record &entry) { return record_environment(entry, labels_, &catalog_, nullptr); },
            [this](const cursor &place) { handed_.push_back(static_cast<std::uint16_t>(place.digest)); }, report_);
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
    offer(*q, record_of(0, 150, {"first", "second $(x) `y` ; *"}), true);
    offer(*q, record_of(1, 7), false);  // filtered out: handed on after the one before it, never run
    offer(*q, record_of(2, 42), true);
    EXPECT_TRUE(handed_.empty());  // the first program still runs
    ASSERT_TRUE(drain(*q));
    EXPECT_EQ(read_text(out_), "1765441800|3|ERROR|150|backup|first\nsecond $(x) `y` ; *\n"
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

TEST_F(ExecQueue, AFailingOrMissingProgramIsToldAndTheNextRuns) {
    auto q = queue("echo \"$ZEPHLOG_NUMBER\" >> '" + out_ + "'; [ \"$ZEPHLOG_NUMBER\" != 7 ] || exit 3; "
                   "[ \"$ZEPHLOG_NUMBER\" != 8 ] || kill -9 $$");
    for (std::uint16_t n = 7; n <= 9; ++n) offer(*q, record_of(n, n), true);
    ASSERT_TRUE(drain(*q));
    EXPECT_EQ(read_text(out_), "7\n8\n9\n");
    EXPECT_EQ(report_.str(), "zephlog follow: sh exited with status 3 (record in slot 7, number 7)\n"
                             "zephlog follow: sh was killed by signal 9 (Killed) (record in slot 8, number 8)\n");
    EXPECT_EQ(handed_, (std::vector<std::uint16_t>{7, 8, 9}));

    // Under qemu-user the spawn of a missing program succeeds and its child ends with status 127: that is the
    // emulator's exec, not the system's, so the case is left to the native builds.
    if (std::string(ZEPHLOG_TEST_EMULATOR) != "") return;
    exec_queue missing({dir_.file("no-such-program")}, 10, [](const kept_record &) {
        return platform::environment_additions{};
    }, [this](const cursor &place) { handed_.push_back(static_cast<std::uint16_t>(place.digest)); }, report_);
    report_.str("");
    offer(missing, record_of(4, 10), true);
    EXPECT_EQ(report_.str(), "zephlog follow: cannot run " + dir_.file("no-such-program") +
                                 ": No such file or directory (record in slot 4)\n");
    EXPECT_EQ(handed_.back(), 10);
}

TEST_F(ExecQueue, AStopWaitsForTheRunningProgramAndLeavesTheQueuedOnes) {
    auto q = queue("sleep 0.3; echo \"$ZEPHLOG_NUMBER\" >> '" + out_ + "'");
    offer(*q, record_of(1, 1), true);
    offer(*q, record_of(2, 2), true);
    offer(*q, record_of(3, 3), false);
    q->finish();
    EXPECT_EQ(read_text(out_), "1\n");
    EXPECT_EQ(handed_, std::vector<std::uint16_t>{1});  // with a cursor file, 2 and 3 come again next time
    EXPECT_EQ(report_.str(), "-- follow --exec: stopped with 1 record not run --\n");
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
