// Following with a cursor file: resuming after a restart, a damaged cursor, entries overwritten while nobody
// read, a file that does not exist yet or is replaced; and the syslog form of a record.
#include "model/types.h"
#include "output/syslog.h"
#include "tool_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace zephlog::test {
namespace {

using namespace std::chrono_literals;

std::size_t line_count(const std::string &text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Up to 30 s: under qemu on a busy machine a follower takes seconds to start and print 999 records.
bool wait_until(const std::function<bool()> &done) {
    for (int tries = 0; tries < 3000; ++tries) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The entry numbers a JSON follower printed.
std::vector<unsigned> numbers(const std::string &text) {
    std::vector<unsigned> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) found.push_back(nlohmann::json::parse(line).at("number"));
    return found;
}

std::vector<unsigned> range(unsigned first, unsigned count) {
    std::vector<unsigned> all(count);
    for (unsigned i = 0; i < count; ++i) all[i] = first + i;
    return all;
}

class FollowCursor : public testing::Test {
protected:
    void SetUp() override { setenv("TZ", "UTC", 1); }

    // Starts `zephlog follow -o json --cursor-file` and waits for `lines` records; returns what it printed
    // after SIGTERM ended it cleanly. `meanwhile` runs once the records are there.
    std::string follow_until(std::size_t lines, const std::function<void()> &meanwhile = [] {}) {
        const std::string out = dir.file("follow.out");
        const pid_t follower = start(ZEPHLOG_TOOL, {"follow", "-o", "json", "--cursor-file", cursor, log}, out, err);
        EXPECT_TRUE(wait_until([&] { return line_count(read_text(out)) >= lines; })) << read_text(err);
        meanwhile();
        std::this_thread::sleep_for(300ms);  // time enough to show anything it should not
        kill(follower, SIGTERM);
        EXPECT_EQ(wait_for(follower), 0);
        return read_text(out);
    }

    temp_dir dir;
    const std::string log = dir.file("LOGFILE.DAT");
    const std::string cursor = dir.file("follow.cursor");
    const std::string err = dir.file("follow.err");
};

TEST_F(FollowCursor, ResumesAfterTheLastRecordAcrossRestartsAndAReplacedFile) {
    // Started before the file exists: it waits, then shows every record of the new file.
    std::string shown = follow_until(0, [&] {
        EXPECT_TRUE(wait_until([&] { return read_text(err).find("waiting for " + log) != std::string::npos; }));
        store_numbered(log, 0, 5);
        EXPECT_TRUE(wait_until([&] { return line_count(read_text(dir.file("follow.out"))) >= 5; }));
    });
    EXPECT_EQ(numbers(shown), range(0, 5));
    EXPECT_NE(read_text(err).find("no cursor file"), std::string::npos);
    EXPECT_NE(read_text(err).find("waiting for " + log), std::string::npos);

    // Entries logged while it was down are shown once, after a restart; none of the earlier ones again.
    store_numbered(log, 5, 3);
    EXPECT_EQ(numbers(follow_until(3)), range(5, 3));

    // The file moved away and a new one started: it goes on with the new file.
    shown = follow_until(0, [&] {
        std::filesystem::rename(log, log + ".old");
        std::this_thread::sleep_for(200ms);
        store_numbered(log, 100, 2);
        wait_until([&] { return line_count(read_text(dir.file("follow.out"))) >= 2; });
    });
    EXPECT_EQ(numbers(shown), range(100, 2));
    EXPECT_NE(read_text(err).find("was replaced"), std::string::npos);

    // The file removed, then a new one: the same.
    shown = follow_until(0, [&] {
        std::filesystem::remove(log);
        EXPECT_TRUE(wait_until([&] { return read_text(err).find("waiting for " + log) != std::string::npos; }));
        store_numbered(log, 150, 3);
        wait_until([&] { return line_count(read_text(dir.file("follow.out"))) >= 3; });
    });
    EXPECT_EQ(numbers(shown), range(150, 3));
    EXPECT_NE(read_text(err).find("was replaced"), std::string::npos);

    // A cursor saved before the file was removed and started anew (perhaps with the same inode number): the new
    // file from its oldest record, said so.
    std::filesystem::remove(log);
    store_numbered(log, 200, 2);
    EXPECT_EQ(numbers(follow_until(2)), range(200, 2));
    EXPECT_NE(read_text(err).find("was replaced"), std::string::npos);
}

TEST_F(FollowCursor, DamagedCursorOrOverwrittenRecordStartsFromTheOldest) {
    store_numbered(log, 0, 10);
    EXPECT_EQ(numbers(follow_until(10)), range(0, 10));

    // 1500 more while nobody read: the 999 kept, and the 501 overwritten before them are counted.
    store_numbered(log, 10, 1500);
    EXPECT_EQ(numbers(follow_until(999)), range(511, 999));
    EXPECT_NE(read_text(err).find("at least 501 of them were overwritten unread"), std::string::npos) << read_text(err);

    for (const char *damage : {"", "zephlog-cursor 1 slot=1000 digest=0 time=0 file=0:0:0\n"}) {
        write_bytes(cursor, std::vector<std::uint8_t>(damage, damage + std::string(damage).size()));
        EXPECT_EQ(numbers(follow_until(999)), range(511, 999));
        EXPECT_NE(read_text(err).find("is damaged: starting from the oldest kept record"), std::string::npos);
    }
}

// A record counts as handed on once written: an output that takes nothing ends `follow` with status 1 and the
// reason, the cursor still at the last record really written, so the next run starts with the ones it lost.
TEST_F(FollowCursor, AnOutputThatFailsEndsItWithTheCursorAtTheLastRecordWritten) {
    store_numbered(log, 0, 5);
    EXPECT_EQ(numbers(follow_until(5)), range(0, 5));
    const std::string saved = read_text(cursor);
    store_numbered(log, 5, 3);
    // Under a time limit: a follower that takes a failed write for a record handed on runs on.
    std::vector<std::string> command{"sh", "-c", "exec timeout 20 \"$@\" > /dev/full", "sh"};
    for (const std::string &word : build_program(ZEPHLOG_TOOL)) command.push_back(word);
    command.insert(command.end(), {"follow", "-o", "json", "--cursor-file", cursor, log});
    const run_result full = run_command(command, dir);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("zephlog: follow: cannot write to standard output: No space left on device"), std::string::npos)
        << full.err;
    EXPECT_EQ(read_text(cursor), saved);
    EXPECT_EQ(numbers(follow_until(3)), range(5, 3));
}

// Started with standard output and error closed, the follower's records go nowhere, never into a file it opened
// itself (the cursor's lock file would take descriptor 1); the cursor still moves as each record is written.
TEST_F(FollowCursor, StartedWithoutStandardStreamsItWritesIntoNoFileOfItsOwn) {
    store_numbered(log, 0, 3);
    std::vector<std::string> command{"sh", "-c", "exec timeout 2 \"$@\" >&- 2>&-", "sh"};
    for (const std::string &word : build_program(ZEPHLOG_TOOL)) command.push_back(word);
    command.insert(command.end(), {"follow", "--cursor-file", cursor, log});
    EXPECT_EQ(run_command(command, dir).status, 124);  // ended by timeout's SIGTERM, cleanly
    const std::string lock_text = read_text(cursor + ".lock");
    EXPECT_TRUE(std::regex_match(lock_text, std::regex("[0-9]+\n"))) << lock_text;
    EXPECT_NE(read_text(cursor).find(" slot=2 "), std::string::npos) << read_text(cursor);
}

// A file unreadable for a while, or moved away and back, is the same file: the follower says why it waits and
// goes on after the record it printed last, showing none again.
// The file emptied (`: > FILE`) is waited for as a missing one; a copy of it put back in place (as `cp` does:
// the same file, truncated and written again) is the file read before: nothing of it is shown again, nothing is
// told lost, and the entries stored after it are shown.
TEST_F(FollowCursor, AnEmptiedFileIsWaitedForAndACopyPutBackIsResumed) {
    store_numbered(log, 0, 5);
    const std::string shown = follow_until(5, [&] {
        const std::vector<std::uint8_t> copy = read_bytes(log);
        std::filesystem::resize_file(log, 0);
        EXPECT_TRUE(wait_until([&] { return read_text(err).find("waiting for entries in " + log) != std::string::npos; }))
            << read_text(err);
        write_bytes(log, copy);
        std::this_thread::sleep_for(300ms);
        store_numbered(log, 5, 2);
        EXPECT_TRUE(wait_until([&] { return line_count(read_text(dir.file("follow.out"))) >= 7; })) << read_text(err);
    });
    EXPECT_EQ(numbers(shown), range(0, 7));
    EXPECT_EQ(read_text(err).find("replaced"), std::string::npos) << read_text(err);
    EXPECT_EQ(read_text(err).find("lost"), std::string::npos) << read_text(err);
}

TEST_F(FollowCursor, AFileAwayOrUnreadableForAWhileIsWaitedForAndResumed) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (geteuid() != 0 || !std::filesystem::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv to drop rights";
    store_numbered(log, 0, 3);
    chmod(dir.path().c_str(), 0755);
    chmod(log.c_str(), 0644);
    std::vector<std::string> command{setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string &word : build_program(ZEPHLOG_TOOL)) command.push_back(word);
    command.insert(command.end(), {"follow", "-o", "json", log});
    const std::string out = dir.file("follow.out");
    const pid_t follower = start_command(command, out, err);
    const auto said = [&](const std::string &text) {
        return wait_until([&] { return read_text(err).find(text) != std::string::npos; });
    };
    EXPECT_TRUE(wait_until([&] { return line_count(read_text(out)) >= 3; })) << read_text(err);
    chmod(log.c_str(), 0600);
    EXPECT_TRUE(said("waiting for " + log + " to become readable: permission denied")) << read_text(err);
    chmod(log.c_str(), 0644);
    std::filesystem::rename(log, log + ".away");
    EXPECT_TRUE(said("waiting for " + log + " to appear")) << read_text(err);
    std::filesystem::rename(log + ".away", log);
    store_numbered(log, 3, 1);
    EXPECT_TRUE(wait_until([&] { return line_count(read_text(out)) >= 4; })) << read_text(err);
    std::this_thread::sleep_for(300ms);
    kill(follower, SIGTERM);
    EXPECT_EQ(wait_for(follower), 0) << read_text(err);
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(numbers(read_text(out)), range(0, 4));
    EXPECT_EQ(read_text(err).find("was replaced"), std::string::npos) << read_text(err);
}

// The syslog form against the RFC 5424 grammar (the forwarder tests check what rsyslog makes of it).
TEST(SyslogFormat, MessagesFollowRfc5424) {
    setenv("TZ", "ZLT+05:45", 1);
    tzset();  // the calendar's localtime_r, as POSIX allows, reads TZ only when told to
    store::log_record record = numbered_record(42);
    record.entry_type = 9;  // stored by nobody, shown as the highest non-fatal type
    record.line_count = 3;
    store::set_line(record, 0, "first\x01 line\tand \\t");
    store::set_line(record, 1, "caf\xC3\xA9 \xFF");
    store::set_line(record, 2, "third");
    const std::string message = tools::format_syslog({7, record}, {23, "my host"});
    const std::regex rfc5424(R"(<(\d{1,3})>1 (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) ([!-~]{1,255}) )"
                             R"(zephlog - (\d{5}) - ([^\x00-\x1f\x7f]*))");
    std::smatch fields;
    ASSERT_TRUE(std::regex_match(message, fields, rfc5424)) << message;
    EXPECT_EQ(fields[1], std::to_string(23 * 8 + 2));
    EXPECT_EQ(fields[2], "2025-12-10T15:09:02-05:45");
    EXPECT_EQ(fields[3], "my-host");
    EXPECT_EQ(fields[4], "00042");
    EXPECT_EQ(fields[5], "first\\x01 line\\x09and \\\\t | caf\xC3\xA9 \\xff | third");
    // With --bom, and only then, the text starts with a byte-order mark.
    const std::string with_bom = tools::format_syslog({7, record}, {23, "my host", true});
    EXPECT_EQ(with_bom, message.substr(0, message.size() - fields[5].length()) + "\xEF\xBB\xBF" + fields[5].str());
    // Lines logged in another code page reach the collector in UTF-8, as the text output shows them.
    tools::syslog_settings latin1{23, "my host"};
    latin1.decoder = *platform::find_decoder("latin1");
    const std::string decoded = tools::format_syslog({7, record}, latin1);
    EXPECT_EQ(decoded.substr(decoded.find(" - 00042 - ")),
              " - 00042 - first\\x01 line\\x09and \\\\t | caf\xC3\x83\xC2\xA9 \xC3\xBF | third");

    const std::pair<int, int> severities[] = {{0, 6}, {1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {-1, 2}, {6, 2}};
    for (const auto &[type, severity] : severities) EXPECT_EQ(tools::syslog_severity(type), severity) << type;
    const std::pair<const char *, int> facilities[] = {{"user", 1}, {"daemon", 3}, {"local7", 23}, {"0", 0},
                                                       {"23", 23}, {"24", -1}, {"Local0", -1}, {"", -1}};
    for (const auto &[name, number] : facilities) EXPECT_EQ(tools::syslog_facility(name), number) << name;
}

}  // namespace
}  // namespace zephlog::test
