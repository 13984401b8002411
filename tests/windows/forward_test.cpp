// zephlog.exe forward under Wine into a real rsyslogd of the test's own, which runs natively on 127.0.0.1: over
// RELP and plain TCP, each entry of a small log arrives exactly once with its fields, and a second run with the
// same cursor file sends nothing again; Ctrl-C stops a forwarder that waits for the collector. This program runs
// on the build machine; it starts the forwarder with the command line it is given:
//   win_forward_tests WORK_DIR LOG_FILE WINE... ZEPHLOG_EXE
#include "rsyslog_collector.h"
#include "process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <iomanip>
#include <sstream>
#include <thread>

namespace zephlog::test {
namespace {

std::string work_dir;
std::string log_file;
std::vector<std::string> forwarder;  // Wine and zephlog.exe

// The entries of tests/data/golden-3-entries.dat: a time past 2038 and one before 1970, a line ending in CR,
// three lines, two full ones.
struct expected_entry {
    std::time_t time;
    int severity;
    std::string msgid, msg;
};
const std::vector<expected_entry> golden_entries = {
    {1700000000, 6, "00001", "Service started"},
    {2147483647, 2, "65535", "first | second ends in CR\\x0d | "},
    {-2, 4, "04660", std::string(78, 'x') + " | " + std::string(78, 'y')},
};

// The moment an RFC 3339 time with its UTC offset names, so that the check needs no time zone of Wine's.
std::time_t moment(const std::string &rfc3339) {
    std::tm parts{};
    std::istringstream text(rfc3339);
    char sign = 0, colon = 0;
    int hours = 0, minutes = 0;
    text >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S") >> sign >> hours >> colon >> minutes;
    if (text.fail() || (sign != '+' && sign != '-')) return -1000;  // no time the table has
    const std::time_t offset = (hours * 60 + minutes) * 60;
    return timegm(&parts) - (sign == '+' ? offset : -offset);
}

std::string host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Starts the forwarder to send the log once, its output and cursor in the collector's directory.
pid_t start_forward_once(const std::string &url, const std::string &dir) {
    std::vector<std::string> command = forwarder;
    command.insert(command.end(), {"forward", "--to", url, "--cursor-file", dir + "/forward.cursor", "--once",
                                   "--retry-cap", "0.5", log_file});
    return start_command(command, dir + "/forward.out", dir + "/forward.err");
}

int forward_once(const std::string &url, const std::string &dir) { return wait_for(start_forward_once(url, dir)); }

class WineForward : public testing::TestWithParam<const char *> {};

TEST_P(WineForward, EachEntryArrivesOnceWithItsFields) {
    const std::string dir = work_dir + "/" + GetParam();
    rsyslog_collector collector(dir);
    const std::string url = std::string(GetParam()) == "relp" ? collector.relp_url() : collector.tcp_url();
    // The second run starts after the cursor that the first one saved, replacing the file in place.
    for (int run = 1; run <= 2; ++run) {
        ASSERT_EQ(forward_once(url, dir), 0) << "run " << run << ": " << read_text(dir + "/forward.err");
    }
    ASSERT_TRUE(collector.wait_for(golden_entries.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a message sent twice to show
    const std::vector<received_message> messages = collector.received();
    EXPECT_EQ(messages.size(), golden_entries.size());
    for (const expected_entry &entry : golden_entries) {
        SCOPED_TRACE("entry " + entry.msgid);
        int arrived = 0;
        for (const received_message &m : messages) {
            if (m.msgid != entry.msgid) continue;
            ++arrived;
            EXPECT_EQ(m.protocol_version, "1");
            EXPECT_EQ(moment(m.time), entry.time) << m.time;
            EXPECT_EQ(m.severity, entry.severity);
            EXPECT_EQ(m.facility, 1);  // user
            EXPECT_EQ(m.app_name, "zephlog");
            EXPECT_EQ(m.hostname, host_name());
            EXPECT_EQ(m.msg, entry.msg);
        }
        EXPECT_EQ(arrived, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, WineForward, testing::Values("relp", "tcp"));

// Ctrl-C (Wine turns SIGINT into the console's Ctrl-C event) stops the forwarder at once, with status 0, while it
// waits for the answer of a collector that has stopped answering: the wait for the socket must see the request.
TEST(WineForwardStop, CtrlCEndsTheWaitForAnAnswer) {
    const std::string dir = work_dir + "/stop";
    rsyslog_collector collector(dir);
    collector.pause();  // its connections are taken by the system, and never answered
    const pid_t forwarder_pid = start_forward_once(collector.relp_url(), dir);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // Wine started, the session's first frame sent
    const auto asked = std::chrono::steady_clock::now();
    kill(forwarder_pid, SIGINT);
    EXPECT_EQ(wait_for(forwarder_pid), 0) << read_text(dir + "/forward.err");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));  // an answer is awaited for 10
    collector.resume();
}

}  // namespace
}  // namespace zephlog::test

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " WORK_DIR LOG_FILE WINE... ZEPHLOG_EXE\n";
        return 2;
    }
    zephlog::test::work_dir = argv[1];
    zephlog::test::log_file = argv[2];
    zephlog::test::forwarder.assign(argv + 3, argv + argc);
    return RUN_ALL_TESTS();
}
