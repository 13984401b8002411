// `zephlog forward` into a real rsyslogd: the rsyslog configuration of the docs, what rsyslog parsed from each message, entries that arrive exactly once
// while processes log, a forwarder killed mid-stream, a collector that stalls or restarts, and entries lost while
// the forwarder was down.
#include "rsyslog_collector.h"
#include "tool_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace zephlog::test {
namespace {

using namespace std::chrono_literals;

// Times are checked in a zone with a half-hour offset, computed here without the tool's own formatting.
constexpr const char *test_zone = "ZLT-03:30";
constexpr std::time_t test_offset = 3 * 3600 + 30 * 60;

std::string expected_time(unsigned n) {
    const std::time_t shifted = 1765400000 + n + test_offset;
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+03:30", &parts);
    return text;
}

std::string host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// How often each entry number arrived; every message must carry the fields of its numbered entry.
std::map<unsigned, int> arrivals(const std::vector<received_message> &messages) {
    constexpr int severity_of_type[] = {6, 5, 4, 3, 2};  // INFO NOTICE WARNING ERROR SEVERE
    static const std::string host = host_name();
    std::map<unsigned, int> seen;
    for (const received_message &m : messages) {
        if (m.msgid == "LOST") continue;
        const unsigned n = static_cast<unsigned>(std::stoul(m.msgid));
        SCOPED_TRACE("entry " + m.msgid);
        EXPECT_EQ(m.protocol_version, "1");
        EXPECT_EQ(m.msgid.size(), 5u);
        EXPECT_EQ(m.time, expected_time(n));
        EXPECT_EQ(m.severity, severity_of_type[n % 5]);
        EXPECT_EQ(m.facility, 1);  // user
        EXPECT_EQ(m.app_name, "zephlog");
        EXPECT_EQ(m.hostname, host);
        EXPECT_EQ(m.msg, "entry " + std::to_string(n));
        ++seen[n];
    }
    return seen;
}

// Entries first .. first + count - 1 each arrived at least once; returns how many arrived twice or more.
int duplicates(const std::map<unsigned, int> &seen, unsigned first, unsigned count) {
    int extra = 0;
    for (unsigned n = first; n < first + count; ++n) {
        const auto found = seen.find(n);
        EXPECT_NE(found, seen.end()) << "entry " << n << " was lost";
        if (found != seen.end()) extra += found->second - 1;
    }
    return extra;
}


class Forward : public testing::Test {
protected:
    void SetUp() override { setenv("TZ", test_zone, 1); }
    // A test that failed half-way leaves no forwarder running.
    void TearDown() override {
        for (pid_t forwarder : forwarders) {
            if (waitpid(forwarder, nullptr, WNOHANG) != 0) continue;  // waited for already (or just ended)
            kill(forwarder, SIGKILL);
            waitpid(forwarder, nullptr, 0);
        }
    }

    std::string collector_dir() const {
        return std::string(FORWARD_WORK_DIR) + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    pid_t start_forward(const std::string &url, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"forward", "--to", url, "--cursor-file", cursor, "--retry-cap", "0.5", log};
        args.insert(args.end(), extra.begin(), extra.end());
        forwarders.push_back(start(ZEPHLOG_TOOL, args, dir.file("forward.out"), dir.file("forward.err")));
        return forwarders.back();
    }
    int forward_once(const std::string &url) { return wait_for(start_forward(url, {"--once"})); }
    std::string errors() const { return read_text(dir.file("forward.err")); }

    temp_dir dir;
    const std::string log = dir.file("LOGFILE.DAT");
    const std::string cursor = dir.file("forward.cursor");
    std::vector<pid_t> forwarders;
};

class ForwardEachTransport : public Forward, public testing::WithParamInterface<const char *> {};

// Four processes log 200 entries each while the forwarder runs (started before the file exists): each entry
// arrives exactly once, with its own time, severity and number as rsyslog parsed them.
TEST_P(ForwardEachTransport, EveryEntryArrivesOnceWithItsFields) {
    rsyslog_collector collector(collector_dir());
    const std::string url = std::string(GetParam()) == "relp" ? collector.relp_url() : collector.tcp_url();
    const pid_t forwarder = start_forward(url);
    std::vector<pid_t> writers;
    for (unsigned first = 0; first < 800; first += 200) {
        writers.push_back(start(RING_WRITER, {log, std::to_string(first), "200"}, dir.file("w.out"), dir.file("w.err")));
    }
    for (pid_t writer : writers) ASSERT_EQ(wait_for(writer), 0);
    ASSERT_TRUE(collector.wait_for(800)) << errors();
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0);  // a clean stop, with the cursor at the last entry: a new run sends nothing
    EXPECT_EQ(forward_once(url), 0);
    std::this_thread::sleep_for(200ms);
    const std::vector<received_message> messages = collector.received();
    EXPECT_EQ(messages.size(), 800u);
    EXPECT_EQ(duplicates(arrivals(messages), 0, 800), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, ForwardEachTransport, testing::Values("relp", "tcp"));

// The rsyslog configuration of docs/forwarding.md, installed as the docs say: included from a main configuration
// that has an action of its own. rsyslogd -N1 takes it, and each entry sent through either of its inputs lands in
// the host's file with its time, severity and number.
TEST_F(Forward, TheDocumentedRsyslogConfigurationWritesEveryEntry) {
    const std::string written = collector_dir() + "/zephlog/";
    rsyslog_collector collector(collector_dir(), [&](int relp_port, int tcp_port) {
        const std::string text =
            documented_block(std::string(DOCS_DIR) + "/forwarding.md", "### rsyslog, RELP and plain TCP");
        const auto on_loopback = [](int port) { return "address=\"127.0.0.1\" port=\"" + std::to_string(port) + "\""; };
        return replaced(replaced(replaced(text, "port=\"2514\"", on_loopback(relp_port)), "port=\"514\"",
                                 on_loopback(tcp_port)),
                        "/var/log/zephlog/", written);
    });
    const run_result check = run_command({RSYSLOGD, "-N1", "-f", collector.dir() + "/rsyslog.conf"}, dir);
    EXPECT_EQ(check.status, 0) << check.err;

    store_numbered(log, 0, 5);
    EXPECT_EQ(forward_once(collector.relp_url()), 0) << errors();
    std::filesystem::remove(cursor);
    EXPECT_EQ(forward_once(collector.tcp_url()), 0) << errors();
    std::vector<std::string> expected;
    constexpr const char *severity_of_type[] = {"info", "notice", "warning", "err", "crit"};
    for (unsigned n = 0; n < 10; ++n) {
        char msgid[8];
        std::snprintf(msgid, sizeof msgid, "%05u", n % 5);
        expected.push_back(expected_time(n % 5) + " " + host_name() + " " + severity_of_type[n % 5] + " " + msgid +
                           " entry " + std::to_string(n % 5));
    }
    const std::string file = written + host_name() + ".log";
    std::vector<std::string> lines;
    for (int tries = 0; tries < 1000 && lines.size() < expected.size(); ++tries) {
        std::this_thread::sleep_for(20ms);
        std::istringstream text(std::filesystem::exists(file) ? read_text(file) : "");
        lines.clear();
        for (std::string line; std::getline(text, line);) lines.push_back(line);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected) << read_text(collector.dir() + "/rsyslogd.err");
}

// The text as rsyslog takes it: a TAB, a backslash and the other controls arrive escaped (log-format.md's table),
// UTF-8 as it is, and no byte-order mark.
TEST_F(Forward, TheTextArrivesEscaped) {
    store::log_record record = numbered_record(7);
    record.line_count = 2;
    store::set_line(record, 0, "tab\there, typed \\t, bell\a, csi\xC2\x9B");
    store::set_line(record, 1, "caf\xC3\xA9 \xFF end");
    store_one(log, record);
    rsyslog_collector collector(collector_dir());
    EXPECT_EQ(forward_once(collector.relp_url()), 0) << errors();
    ASSERT_TRUE(collector.wait_for(1)) << errors();
    EXPECT_EQ(collector.received().at(0).msg,
              "tab\\x09here, typed \\\\t, bell\\x07, csi\\xc2\\x9b | caf\xC3\xA9 \\xff end");
}

// With a number catalog the APP-NAME is the application that owns the number, zephlog for a number none owns.
TEST_F(Forward, TheCatalogNamesTheAppName) {
    store_numbered(log, 1, 3);
    std::ofstream(dir.file("catalog")) << "1-2 backup\n";
    rsyslog_collector collector(collector_dir());
    EXPECT_EQ(wait_for(start_forward(collector.relp_url(), {"--once", "--catalog", dir.file("catalog")})), 0)
        << errors();
    ASSERT_TRUE(collector.wait_for(3)) << errors();
    std::vector<std::string> apps;
    for (const received_message &m : collector.received()) apps.push_back(m.msgid + " " + m.app_name);
    EXPECT_EQ(apps, (std::vector<std::string>{"00001 backup", "00002 backup", "00003 zephlog"}));
}

// Killed while it waits for the collector's answers, with every entry read: the restarted forwarder loses
// nothing, and sends again only what was in flight (a window of 128 at most). The cursor is saved as often as
// the disk allows, so one that named a record read and not acknowledged would be on the disk by the kill.
TEST_F(Forward, KilledMidStreamLosesNothing) {
    rsyslog_collector collector(collector_dir());
    store_numbered(log, 0, 1);
    const pid_t forwarder = start_forward(collector.relp_url(), {"--cursor-interval", "0"});
    for (int tries = 0; tries < 10000 && !std::filesystem::exists(cursor); ++tries) std::this_thread::sleep_for(1ms);
    collector.pause();
    store_numbered(log, 1, 998);
    std::this_thread::sleep_for(300ms);  // read into the queue, a window sent
    kill(forwarder, SIGKILL);
    wait_for(forwarder);
    collector.resume();
    std::this_thread::sleep_for(300ms);
    const std::size_t before_restart = collector.received().size();
    EXPECT_LT(before_restart, 999u) << "the kill came after the last entry";

    ASSERT_EQ(forward_once(collector.relp_url()), 0) << errors();
    ASSERT_TRUE(collector.wait_for(999));
    std::this_thread::sleep_for(200ms);
    const int sent_twice = duplicates(arrivals(collector.received()), 0, 999);
    EXPECT_LE(sent_twice, 128);
    std::cout << "killed after " << before_restart << " entries; sent twice: " << sent_twice << '\n';
}

// However long --cursor-interval is, the cursor is saved once half a ring went to the collector since the last
// save, so that the record it names is still in the ring when a crash comes under a fast writer.
TEST_F(Forward, HalfARingDeliveredIsSavedWhateverTheInterval) {
    rsyslog_collector collector(collector_dir());
    store_numbered(log, 0, 1);
    const pid_t forwarder = start_forward(collector.relp_url(), {"--cursor-interval", "3600"});
    ASSERT_TRUE(collector.wait_for(1)) << errors();
    const auto saved_slot = [&] {
        const std::string text = read_text(cursor);
        const std::size_t at = text.find("slot=");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 5);
    };
    for (int tries = 0; tries < 5000 && saved_slot() != 0; ++tries) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(saved_slot(), 0);  // the first save comes at once
    store_numbered(log, 1, 700);
    ASSERT_TRUE(collector.wait_for(701)) << errors();
    for (int tries = 0; tries < 5000 && saved_slot() < 499; ++tries) std::this_thread::sleep_for(1ms);
    kill(forwarder, SIGKILL);
    wait_for(forwarder);
    EXPECT_GE(saved_slot(), 499);
}

// A stop while the collector has not answered the session's opening ends the forwarder at once, with status 0: no
// message went out, so no answer is worth waiting for.
TEST_F(Forward, AStopWhileTheSessionOpensEndsAtOnce) {
    rsyslog_collector collector(collector_dir());
    collector.pause();  // the system takes the connection; nobody answers
    store_numbered(log, 0, 1);
    const pid_t forwarder = start_forward(collector.relp_url(), {"--answer-timeout", "600"});
    std::this_thread::sleep_for(500ms);  // connected, the opening sent
    const auto asked = std::chrono::steady_clock::now();
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0) << errors();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);  // not the answer's 600 s
    collector.resume();
}

// Whether `messages` hold entry `n`.
bool holds(const std::vector<received_message> &messages, unsigned n) {
    char msgid[8];
    std::snprintf(msgid, sizeof msgid, "%05u", n);
    for (const received_message &m : messages) {
        if (m.msgid == msgid) return true;
    }
    return false;
}

// A writer paced at 2,000 entries a second, well within what the machine carries: the forwarder reads the ring
// (999 entries, half a second of them) on while the collector answers and the cursor is saved, so every entry
// arrives exactly once and nothing is reported lost.
TEST_F(Forward, APacedWriterLosesNothingAndNothingArrivesTwice) {
    constexpr unsigned count = 8000;
    rsyslog_collector collector(collector_dir());
    const pid_t forwarder = start_forward(collector.relp_url());
    const pid_t writer = start(RING_WRITER, {log, "0", std::to_string(count), "2000"}, dir.file("w.out"),
                               dir.file("w.err"));
    ASSERT_EQ(wait_for(writer), 0);
    const bool all_arrived = collector.wait_for(count, 60s);
    EXPECT_TRUE(all_arrived) << errors();
    std::this_thread::sleep_for(200ms);
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0) << errors();
    const std::vector<received_message> messages = collector.received();
    EXPECT_EQ(messages.size(), count) << errors();
    EXPECT_FALSE(holds(messages, count)) << "an entry that was never stored";
    EXPECT_EQ(duplicates(arrivals(messages), 0, count), 0) << errors();
}

// A full buffer: the collector stalls while 5,000 entries are stored, and the forwarder reads 100 ahead of it at
// most, then waits for room while the ring goes round (the look it waits with keeps its 999 records at most).
// What was overwritten meanwhile is reported lost, as a count no greater than what is missing, and the 999
// entries the ring keeps at the end all arrive, each once.
TEST_F(Forward, AFullBufferWaitsAndTellsWhatTheRingOverwroteMeanwhile) {
    constexpr unsigned count = 5000;
    rsyslog_collector collector(collector_dir());
    store_numbered(log, 0, 1);
    const pid_t forwarder = start_forward(collector.relp_url(), {"--buffer", "100"});
    ASSERT_TRUE(collector.wait_for(1)) << errors();
    collector.pause();
    store_numbered(log, 1, count - 1);
    std::this_thread::sleep_for(300ms);
    collector.resume();
    for (int tries = 0; tries < 400 && !holds(collector.received(), count - 1); ++tries) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(200ms);
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0) << errors();
    const std::vector<received_message> messages = collector.received();
    std::size_t notices = 0, told_lost = 0;  // the loss notices, and the entries they count lost at least
    for (const received_message &m : messages) {
        if (m.msgid != "LOST") continue;
        ++notices;
        // Without "at least N" when the number cannot be known (the ring was being written as it was read).
        if (const std::size_t at = m.msg.find("at least "); at != std::string::npos) {
            told_lost += std::stoul(m.msg.substr(at + 9));
        }
    }
    const std::map<unsigned, int> seen = arrivals(messages);
    EXPECT_EQ(duplicates(seen, count - 999, 999), 0) << errors();
    EXPECT_GT(notices, 0u) << "overwritten in silence";
    EXPECT_LE(told_lost, count - seen.size()) << "more told lost than are missing";
    for (const auto &[n, times] : seen) EXPECT_EQ(times, 1) << "entry " << n;
    std::cout << "missing " << count - seen.size() << ", told lost at least " << told_lost << '\n';
}

// rsyslog stalls (SIGSTOP) for 12 s while entries come: within --answer-timeout (90 s by default) the forwarder
// keeps the session and waits for the answers, so nothing arrives twice (a session given up would have rsyslog
// take the unanswered messages from both).
TEST_F(Forward, ACollectorThatStallsWithinTheAnswerTimeoutGetsEachEntryOnce) {
    rsyslog_collector collector(collector_dir());
    const pid_t forwarder = start_forward(collector.relp_url());
    store_numbered(log, 0, 100);
    ASSERT_TRUE(collector.wait_for(100)) << errors();
    collector.pause();
    store_numbered(log, 100, 100);
    std::this_thread::sleep_for(12s);
    collector.resume();
    ASSERT_TRUE(collector.wait_for(200)) << errors();
    std::this_thread::sleep_for(500ms);
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0) << errors();
    EXPECT_EQ(duplicates(arrivals(collector.received()), 0, 200), 0) << errors();
}

// rsyslog stops while entries keep coming and starts again later: the forwarder waits and sends them all.
TEST_F(Forward, CollectorRestartLosesNothing) {
    rsyslog_collector collector(collector_dir());
    const pid_t forwarder = start_forward(collector.relp_url());
    store_numbered(log, 0, 100);
    ASSERT_TRUE(collector.wait_for(100)) << errors();
    collector.stop();
    store_numbered(log, 100, 100);
    std::this_thread::sleep_for(1500ms);  // several attempts fail meanwhile
    collector.start();
    ASSERT_TRUE(collector.wait_for(200)) << errors();
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0);
    EXPECT_EQ(duplicates(arrivals(collector.received()), 0, 200), 0);
    EXPECT_NE(errors().find("trying again"), std::string::npos);
}

// Plain TCP while rsyslog is restarted in order (SIGTERM, then started again) six times as 900 entries are
// logged: a message counts only once rsyslog's system acknowledged it, so what went into a closing connection is
// sent again and the forwarder goes on after every restart. What that system acknowledged and rsyslog had not read
// or written out yet can still be lost at each restart (RELP is the transport that loses nothing), so the count
// of those is printed, not bounded: a slow rsyslog can lose a whole round. The entries logged once it stays up
// all arrive.
TEST_F(Forward, TcpThroughOrderlyCollectorRestartsGoesOnAfterEach) {
    rsyslog_collector collector(collector_dir());
    const pid_t forwarder = start_forward(collector.tcp_url());
    for (unsigned round = 0; round < 6; ++round) {
        for (unsigned n = round * 150; n < round * 150 + 150; n += 10) {
            store_numbered(log, n, 10);
            std::this_thread::sleep_for(5ms);
        }
        collector.stop();
        std::this_thread::sleep_for(200ms);
        collector.start();
    }
    store_numbered(log, 900, 10);
    // A connection to a collector that went away is given up after 10 s without progress, and on a busy machine
    // several may be: the wait is for what arrives, not a measure of speed.
    collector.wait_for(910, 40s);
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0);
    std::map<unsigned, int> seen = arrivals(collector.received());
    for (unsigned n = 900; n < 910; ++n) EXPECT_EQ(seen.count(n), 1u) << n << "\n" << errors();
    std::size_t missing = 0;
    for (unsigned n = 0; n < 900; ++n) missing += seen.count(n) == 0 ? 1 : 0;
    std::cout << "missing after six restarts: " << missing << " of 900\n";
}

// Two collectors: the first takes the entries; stalled (SIGSTOP) it answers nothing, and after --answer-timeout and
// --failover-after what it had not acknowledged goes to the second with what comes after; resumed, it gets the
// entries again once --failback has passed. Every entry arrives at least once.
TEST_F(Forward, FailoverToASecondCollectorAndBack) {
    rsyslog_collector first(collector_dir() + "-first"), second(collector_dir() + "-second");
    const pid_t forwarder = start_forward(first.relp_url(), {"--to", second.relp_url(), "--answer-timeout", "1",
                                                             "--failover-after", "1", "--failback", "3"});
    store_numbered(log, 0, 100);
    ASSERT_TRUE(first.wait_for(100)) << errors();
    first.pause();
    store_numbered(log, 100, 100);
    const auto has_all = [](const rsyslog_collector &collector, unsigned from, unsigned to) {
        const std::map<unsigned, int> seen = arrivals(collector.received());
        for (unsigned n = from; n < to; ++n) {
            if (seen.count(n) == 0) return false;
        }
        return true;
    };
    for (int tries = 0; tries < 1500 && !has_all(second, 100, 200); ++tries) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(has_all(second, 100, 200)) << errors();
    first.resume();
    // Entries keep coming until one after the resumption reaches the first collector.
    unsigned next = 200;
    const auto back_at_first = [&] {
        const std::map<unsigned, int> seen = arrivals(first.received());
        return !seen.empty() && seen.rbegin()->first >= 200;
    };
    for (; next < 600 && !back_at_first(); ++next) {
        store_numbered(log, next, 1);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(back_at_first()) << errors();
    std::this_thread::sleep_for(500ms);
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0) << errors();
    std::map<unsigned, int> seen = arrivals(first.received());
    for (const auto &[n, count] : arrivals(second.received())) seen[n] += count;
    duplicates(seen, 0, next);
    EXPECT_NE(errors().find("moving on to " + second.relp_url()), std::string::npos) << errors();
    EXPECT_NE(errors().find("back to the first collector"), std::string::npos) << errors();
}

// 1500 entries while the forwarder is down: the 999 kept arrive, after a notice of the 501 that were lost.
TEST_F(Forward, LossWhileDownIsReportedToTheCollector) {
    rsyslog_collector collector(collector_dir());
    store_numbered(log, 0, 10);
    ASSERT_EQ(forward_once(collector.relp_url()), 0) << errors();
    ASSERT_TRUE(collector.wait_for(10));
    store_numbered(log, 10, 1500);
    ASSERT_EQ(forward_once(collector.relp_url()), 0) << errors();
    ASSERT_TRUE(collector.wait_for(10 + 1 + 999));
    const std::vector<received_message> messages = collector.received();
    ASSERT_EQ(messages.size(), 10u + 1 + 999);
    const received_message &notice = messages[10];
    EXPECT_EQ(notice.msgid, "LOST");
    EXPECT_EQ(notice.severity, 4);
    EXPECT_NE(notice.msg.find("at least 501 of them were overwritten"), std::string::npos) << notice.msg;
    std::map<unsigned, int> seen = arrivals(messages);
    EXPECT_EQ(duplicates(seen, 0, 10), 0);
    EXPECT_EQ(duplicates(seen, 511, 999), 0);
    EXPECT_EQ(seen.size(), 10u + 999);
    EXPECT_NE(errors().find("at least 501"), std::string::npos);
}

}  // namespace
}  // namespace zephlog::test
