// zephlog.exe forward under Wine into a real rsyslogd of the test's own, which runs natively on 127.0.0.1: over
// RELP and plain TCP, and over TLS with SChannel into rsyslog's TLS inputs, each entry of a small log arrives
// exactly once with its fields, and a second run with the same cursor file sends nothing again; a collector's
// certificate that is not to be trusted ends the forwarder with the cause; Ctrl-C stops a forwarder that waits
// for the collector. This program runs on the build machine; it starts the forwarder with the command line it is
// given:
//   win_forward_tests WORK_DIR LOG_FILE WINE... ZEPHLOG_EXE
#include "rsyslog_collector.h"
#include "process.h"
#include "tls_certificates.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <iomanip>
#include <memory>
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

// Starts the forwarder to send the log once, its output and cursor in the collector's directory; `options`
// follow the command's own.
pid_t start_forward_once(const std::string &url, const std::string &dir,
                         const std::vector<std::string> &options = {}) {
    std::vector<std::string> command = forwarder;
    command.insert(command.end(), {"forward", "--to", url, "--cursor-file", dir + "/forward.cursor", "--once",
                                   "--retry-cap", "0.5", log_file});
    command.insert(command.end(), options.begin(), options.end());
    return start_command(command, dir + "/forward.out", dir + "/forward.err");
}

// The test's CAs and certificates, made once for all its cases.
const certificates &test_certificates() {
    static const certificates made;
    return made;
}

// A transport into a collector: its scheme, the collector's TLS inputs (none: its plain ones) and the forwarder's
// TLS options, where "CA", "OTHER-CA" and "SERVER-FINGERPRINT" stand for the test's files and the fingerprint of
// the collector's certificate; for a refusal, what the reason names.
struct forward_case {
    const char *name;
    const char *scheme;
    const collector_setup *tls;
    std::vector<std::string> options;
    const char *cause = "";
};

void PrintTo(const forward_case &c, std::ostream *out) { *out << c.name; }
std::string case_name(const testing::TestParamInfo<forward_case> &test) { return test.param.name; }

std::vector<std::string> tls_options(const forward_case &c) {
    const certificates &certs = test_certificates();
    std::vector<std::string> options;
    for (const std::string &option : c.options) {
        options.push_back(option == "CA"                   ? certs.file("ca", "pem")
                          : option == "OTHER-CA"           ? certs.file("other-ca", "pem")
                          : option == "SERVER-FINGERPRINT" ? certs.fingerprint("server")
                                                           : option);
    }
    return options;
}

// The case's collector, in `dir`; with TLS inputs, once they have completed a handshake.
std::unique_ptr<rsyslog_collector> collector_for(const forward_case &c, const std::string &dir) {
    if (!c.tls) return std::make_unique<rsyslog_collector>(dir);
    auto collector = std::make_unique<rsyslog_collector>(
        dir, [&](int relp_port, int tcp_port) { return tls_inputs(test_certificates(), *c.tls, relp_port, tcp_port); });
    await_tls(*collector);
    return collector;
}

// The case's URL: RELP's port for relp:// and relps://, the syslog port for tcp:// and tls://.
std::string url_for(const forward_case &c, const rsyslog_collector &collector) {
    const std::string scheme = c.scheme;
    const std::string port_url = scheme.rfind("relp", 0) == 0 ? collector.relp_url() : collector.tcp_url();
    return scheme + port_url.substr(port_url.find("://"));
}

class WineForward : public testing::TestWithParam<forward_case> {};

TEST_P(WineForward, EachEntryArrivesOnceWithItsFields) {
    const forward_case &c = GetParam();
    const std::string dir = work_dir + "/" + c.name;
    const auto collector = collector_for(c, dir);
    const std::string url = url_for(c, *collector);
    const std::vector<std::string> options = tls_options(c);
    // The second run starts after the cursor that the first one saved, replacing the file in place.
    for (int run = 1; run <= 2; ++run) {
        ASSERT_EQ(wait_for(start_forward_once(url, dir, options)), 0)
            << "run " << run << ": " << read_text(dir + "/forward.err");
    }
    ASSERT_TRUE(collector->wait_for(golden_entries.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a message sent twice to show
    const std::vector<received_message> messages = collector->received();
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

INSTANTIATE_TEST_SUITE_P(
    Transports, WineForward,
    testing::Values(forward_case{"relp", "relp", nullptr, {}}, forward_case{"tcp", "tcp", nullptr, {}},
                    forward_case{"relps", "relps", &anonymous_ossl, {"--tls-ca", "CA"}},
                    forward_case{"tls", "tls", &anonymous_ossl, {"--tls-ca", "CA"}},
                    forward_case{"relps_fingerprint", "relps", &anonymous_ossl,
                                 {"--tls-fingerprint", "SERVER-FINGERPRINT"}}),
    case_name);

class WineForwardRefusal : public testing::TestWithParam<forward_case> {};

// A collector whose certificate is not to be trusted gets nothing, and the forwarder ends with the cause.
TEST_P(WineForwardRefusal, TheReasonNamesTheCause) {
    const forward_case &c = GetParam();
    const std::string dir = work_dir + "/" + c.name;
    const auto collector = collector_for(c, dir);
    EXPECT_EQ(wait_for(start_forward_once(url_for(c, *collector), dir, tls_options(c))), 1);
    const std::string reason = read_text(dir + "/forward.err");
    EXPECT_NE(reason.find(c.cause), std::string::npos) << reason;
    EXPECT_TRUE(collector->received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, WineForwardRefusal,
    testing::Values(forward_case{"wrong_name", "tls", &anonymous_ossl,
                                 {"--tls-ca", "CA", "--tls-server-name", "wrong.example"},
                                 "certificate is not for wrong.example"},
                    forward_case{"unknown_ca", "relps", &anonymous_ossl, {"--tls-ca", "OTHER-CA"},
                                 "not signed by a CA trusted here"},
                    forward_case{"system_store_does_not_know_the_ca", "tls", &anonymous_ossl, {},
                                 "not signed by a CA trusted here"},
                    forward_case{"expired", "relps", &expired_ossl, {"--tls-ca", "CA"}, "certificate has expired"}),
    case_name);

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
