// `zephlog forward` over TLS into a real rsyslogd: relps:// into imrelp (OpenSSL) and tls:// into imtcp with the
// ossl and gtls stream drivers, with and without client certificates, with certificates made here by openssl; and
// each failure named, with nothing counted as delivered.
#include "rsyslog_collector.h"
#include "tls_certificates.h"
#include "tool_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zephlog::test {
namespace {

class ForwardTls : public testing::Test {
protected:
    static void SetUpTestSuite() { certs = new certificates; }
    static void TearDownTestSuite() {
        delete certs;
        certs = nullptr;
    }

    std::string work_dir(const std::string &what) const {
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->name()) + "-" + what;
        for (char &c : name) c = c == '/' ? '_' : c;
        return std::string(FORWARD_WORK_DIR) + "/tls/" + name;
    }
    // A collector whose TLS inputs have completed a handshake.
    std::unique_ptr<rsyslog_collector> tls_collector(const collector_setup &setup) const {
        auto collector = std::make_unique<rsyslog_collector>(work_dir(setup.name), [&](int relp_port, int tcp_port) {
            return tls_inputs(*certs, setup, relp_port, tcp_port);
        });
        await_tls(*collector);
        return collector;
    }
    // forward --once to `url` with the test's cursor file; the TLS options `extra`.
    run_result forward_once(const std::string &url, const std::vector<std::string> &extra) {
        std::vector<std::string> args{"forward", "--once", "--timeout", "1", "--retry-cap", "0.5",
                                      "--cursor-file", cursor, "--to", url, log};
        args.insert(args.end(), extra.begin(), extra.end());
        return zephlog(args, dir);
    }
    std::vector<std::string> trusting() const { return {"--tls-ca", certs->file("ca", "pem")}; }
    std::vector<std::string> as_client() const {
        return {"--tls-ca", certs->file("ca", "pem"), "--tls-cert", certs->file("client", "pem"), "--tls-key",
                certs->file("client", "key")};
    }

    static certificates *certs;
    temp_dir dir;
    const std::string log = dir.file("LOGFILE.DAT");
    const std::string cursor = dir.file("forward.cursor");
};

certificates *ForwardTls::certs = nullptr;

// The messages' numbers, severities and texts, in the order rsyslog wrote them.
std::vector<std::string> summary(const std::vector<received_message> &messages) {
    std::vector<std::string> lines;
    for (const received_message &m : messages) {
        lines.push_back(m.protocol_version + " " + m.msgid + " " + std::to_string(m.severity) + " " + m.msg);
    }
    return lines;
}

const std::vector<std::string> three_entries{"1 00000 6 entry 0", "1 00001 5 entry 1", "1 00002 4 entry 2"};

struct delivery_case {
    const char *name;
    collector_setup setup;
    const char *scheme;  // "relps" or "tls"
    bool client_certificate;
};

void PrintTo(const delivery_case &c, std::ostream *out) { *out << c.name; }

class ForwardTlsDelivery : public ForwardTls, public testing::WithParamInterface<delivery_case> {};

// Each kind of TLS input takes the entries with their fields, and a second run sends nothing again.
TEST_P(ForwardTlsDelivery, EntriesArriveWithTheirFields) {
    const delivery_case &c = GetParam();
    store_numbered(log, 0, 3);
    const auto collector = tls_collector(c.setup);
    const std::string url = std::string(c.scheme) == "relps" ? collector->relp_url() : collector->tcp_url();
    const std::string tls_url = c.scheme + url.substr(url.find("://"));
    const std::vector<std::string> options = c.client_certificate ? as_client() : trusting();
    run_result result = forward_once(tls_url, options);
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(collector->wait_for(3)) << result.err << read_text(collector->dir() + "/rsyslogd.err");
    result = forward_once(tls_url, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(summary(collector->received()), three_entries);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ForwardTlsDelivery,
    testing::Values(delivery_case{"relps", anonymous_ossl, "relps", false},
                    delivery_case{"relps_client_certificate", mutual_ossl, "relps", true},
                    delivery_case{"tls_ossl", anonymous_ossl, "tls", false},
                    delivery_case{"tls_ossl_client_certificate", mutual_ossl, "tls", true},
                    delivery_case{"tls_gtls", anonymous_gtls, "tls", false},
                    delivery_case{"tls_gtls_client_certificate", mutual_gtls, "tls", true}),
    [](const testing::TestParamInfo<delivery_case> &test) { return std::string(test.param.name); });

// Pinned by its fingerprint, the collector's certificate needs no CA: the system's store does not know the test's.
TEST_F(ForwardTls, AFingerprintPinsTheCollectorsCertificate) {
    store_numbered(log, 0, 3);
    const auto collector = tls_collector(anonymous_ossl);
    const std::string url = "relps" + collector->relp_url().substr(4);
    run_result result = forward_once(url, {"--tls-fingerprint", certs->fingerprint("server")});
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(collector->wait_for(3)) << result.err;
    EXPECT_EQ(summary(collector->received()), three_entries);
}

// The TLS form of the rsyslog configuration of docs/forwarding.md: its file with the TLS block's module and input
// lines in place of its own, the test's certificates in /etc/rsyslog-tls, included from a main configuration.
// rsyslogd -N1 takes it, and entries sent over relps:// and tls:// land in the host's file with their severity
// and number.
TEST_F(ForwardTls, TheDocumentedTlsConfigurationWritesEveryEntry) {
    const std::string doc = std::string(DOCS_DIR) + "/forwarding.md";
    const std::string written = work_dir("collector") + "/zephlog/";
    const std::string cert_dir = std::filesystem::path(certs->file("ca", "pem")).parent_path().string() + "/";
    rsyslog_collector collector(work_dir("collector"), [&](int relp_port, int tcp_port) {
        std::string text;
        std::istringstream plain(documented_block(doc, "### rsyslog, RELP and plain TCP"));
        for (std::string line; std::getline(plain, line);) {
            if (line.rfind("module(", 0) != 0 && line.rfind("input(", 0) != 0) text += line + "\n";
        }
        text += documented_block(doc, "### rsyslog over TLS");
        text = replaced(text, "port=\"2514\"", "address=\"127.0.0.1\" port=\"" + std::to_string(relp_port) + "\"");
        text = replaced(text, "port=\"6514\"", "address=\"127.0.0.1\" port=\"" + std::to_string(tcp_port) + "\"");
        return replaced(replaced(text, "/var/log/zephlog/", written), "/etc/rsyslog-tls/", cert_dir);
    });
    const run_result check = run_command({RSYSLOGD, "-N1", "-f", collector.dir() + "/rsyslog.conf"}, dir);
    EXPECT_EQ(check.status, 0) << check.err;

    store_numbered(log, 0, 3);
    run_result result = forward_once("relps" + collector.relp_url().substr(4), trusting());
    EXPECT_EQ(result.status, 0) << result.err;
    std::filesystem::remove(cursor);
    result = forward_once("tls" + collector.tcp_url().substr(3), trusting());
    EXPECT_EQ(result.status, 0) << result.err;

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::vector<std::string> expected;
    for (const char *entry : {"info 00000 entry 0", "notice 00001 entry 1", "warning 00002 entry 2"}) {
        expected.insert(expected.end(), 2, std::string(host) + " " + entry);
    }
    std::vector<std::string> lines;  // without the time, which the plain configuration's test checks
    for (int tries = 0; tries < 1000 && lines.size() < expected.size(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::istringstream text(read_text(written + host + ".log"));
        lines.clear();
        for (std::string line; std::getline(text, line);) lines.push_back(line.substr(line.find(' ') + 1));
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected) << read_text(collector.dir() + "/rsyslogd.err");
}

// SIGHUP: before the next batch a new session reads the certificate files again, so a client certificate is
// rotated without a restart and without losing the place. Rotated to one the collector does not trust, the
// forwarder says so and sends nothing; rotated back, the entries arrive.
TEST_F(ForwardTls, SighupReadsTheCertificateFilesAgain) {
    const auto collector = tls_collector(mutual_ossl);
    const std::string cert = dir.file("client.pem"), key = dir.file("client.key");
    const auto install = [&](const std::string &name) {
        for (const char *kind : {"pem", "key"}) {
            std::filesystem::copy_file(certs->file(name, kind), dir.file(std::string("client.") + kind),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    };
    const auto said = [&](const std::string &text) {
        for (int tries = 0; tries < 1000; ++tries) {
            if (read_text(dir.file("forward.err")).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    install("client");
    const pid_t forwarder = start(ZEPHLOG_TOOL,
                                  {"forward", "--to", "relps" + collector->relp_url().substr(4), "--tls-ca",
                                   certs->file("ca", "pem"), "--tls-cert", cert, "--tls-key", key, "--cursor-file",
                                   cursor, "--retry-cap", "0.5", log},
                                  dir.file("forward.out"), dir.file("forward.err"));
    store_numbered(log, 0, 3);
    ASSERT_TRUE(collector->wait_for(3)) << read_text(dir.file("forward.err"));
    install("stranger");
    kill(forwarder, SIGHUP);
    store_numbered(log, 3, 3);  // the session is renewed before the next batch is sent
    EXPECT_TRUE(said("reload (SIGHUP, or the service's paramchange): a new session")) << read_text(dir.file("forward.err"));
    EXPECT_TRUE(said("refused the client certificate")) << read_text(dir.file("forward.err"));
    EXPECT_EQ(collector->received().size(), 3u);
    install("client");
    EXPECT_TRUE(collector->wait_for(6)) << read_text(dir.file("forward.err"));
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0) << read_text(dir.file("forward.err"));
    EXPECT_EQ(summary(collector->received()),
              (std::vector<std::string>{"1 00000 6 entry 0", "1 00001 5 entry 1", "1 00002 4 entry 2",
                                        "1 00003 3 entry 3", "1 00004 2 entry 4", "1 00005 6 entry 5"}));
}

// Over relps:// the collector restarts mid-stream: the forwarder opens a new TLS session when it is back, and
// every entry arrives once.
TEST_F(ForwardTls, ACollectorRestartedMidStreamLosesNothing) {
    const auto collector = tls_collector(anonymous_ossl);
    std::vector<std::string> args{"forward", "--to", "relps" + collector->relp_url().substr(4), "--cursor-file",
                                  cursor, "--retry-cap", "0.5", log};
    const std::vector<std::string> ca = trusting();
    args.insert(args.end(), ca.begin(), ca.end());
    const pid_t forwarder = start(ZEPHLOG_TOOL, args, dir.file("forward.out"), dir.file("forward.err"));
    store_numbered(log, 0, 100);
    ASSERT_TRUE(collector->wait_for(100)) << read_text(dir.file("forward.err"));
    collector->stop();
    store_numbered(log, 100, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // attempts fail meanwhile
    collector->start();
    EXPECT_TRUE(collector->wait_for(200)) << read_text(dir.file("forward.err"));
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0) << read_text(dir.file("forward.err"));
    std::vector<std::string> numbers;
    for (const received_message &m : collector->received()) numbers.push_back(m.msgid);
    std::vector<std::string> expected;
    for (unsigned n = 0; n < 200; ++n) {
        char msgid[8];
        std::snprintf(msgid, sizeof msgid, "%05u", n);
        expected.push_back(msgid);
    }
    EXPECT_EQ(numbers, expected);
    EXPECT_NE(read_text(dir.file("forward.err")).find("trying again"), std::string::npos);
}

// TLS options that cannot apply are a wrong command line (status 2), before anything is read or sent: given with
// only clear-text collectors they would leave the operator believing the messages encrypted.
TEST_F(ForwardTls, TlsOptionsThatCannotApplyAreRefusedAtStart) {
    const std::string ca = certs->file("ca", "pem");
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--to", "relp://127.0.0.1:1", "--tls-ca", ca}, "relp:// and tcp:// send in clear text"},
        {{"--to", "tcp://127.0.0.1:1", "--tls-fingerprint", std::string(64, 'a')}, "send in clear text"},
        {{"--to", "relps://127.0.0.1:1", "--tls-ca", dir.file("no-such.pem")}, "File does not exist"},
        {{"--to", "tls://127.0.0.1:1", "--tls-cert", certs->file("client", "pem")}, "--tls-key"},
        {{"--to", "relps://127.0.0.1:1", "--tls-fingerprint", "ab:cd"}, "64 hex digits"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"forward", "--once", "--cursor-file", cursor, log};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result result = zephlog(args, dir);
        EXPECT_EQ(result.status, 2) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(cursor)) << c.says;
    }
}

struct refusal_case {
    const char *name;
    collector_setup setup;  // name "plain": the collector takes no TLS
    const char *url;  // relp, relps, tcp or tls: which of the collector's inputs, in which way
    std::vector<std::string> options;  // "CA" and "OTHER-CA" stand for the test's files
    const char *cause;  // what the error says
};

const collector_setup plain{"plain", "", false, ""};

void PrintTo(const refusal_case &c, std::ostream *out) { *out << c.name; }

class ForwardTlsRefusal : public ForwardTls, public testing::WithParamInterface<refusal_case> {};

// Each failure is named, nothing arrives, and the cursor stays: a forwarder sent to a collector that works then
// sends every entry.
TEST_P(ForwardTlsRefusal, TheCauseIsNamedAndNothingCounts) {
    const refusal_case &c = GetParam();
    store_numbered(log, 0, 3);
    const auto collector = std::string(c.setup.name) == "plain" ? std::make_unique<rsyslog_collector>(work_dir("plain"))
                                                                 : tls_collector(c.setup);
    const std::string scheme = c.url;
    const std::string port_url = scheme.rfind("relp", 0) == 0 ? collector->relp_url() : collector->tcp_url();
    std::vector<std::string> options;
    for (const std::string &option : c.options) {
        options.push_back(option == "CA"         ? certs->file("ca", "pem")
                          : option == "OTHER-CA" ? certs->file("other-ca", "pem")
                                                 : option);
    }
    const run_result result = forward_once(scheme + port_url.substr(port_url.find("://")), options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.cause), std::string::npos) << result.err;
    // No entry arrived (a plain port logs a TLS handshake as a message of garbage).
    EXPECT_EQ(read_text(collector->dir() + "/received.log").find("entry"), std::string::npos);

    rsyslog_collector working(work_dir("working"));
    const run_result after = forward_once(working.relp_url(), {});
    EXPECT_EQ(after.status, 0) << after.err;
    ASSERT_TRUE(working.wait_for(3)) << after.err;
    EXPECT_EQ(summary(working.received()), three_entries);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ForwardTlsRefusal,
    testing::Values(
        refusal_case{"unknown_ca", anonymous_ossl, "relps", {"--tls-ca", "OTHER-CA"}, "not signed by a CA trusted here"},
        refusal_case{"system_store_does_not_know_the_ca", anonymous_ossl, "tls", {}, "not signed by a CA trusted here"},
        refusal_case{"wrong_name", anonymous_ossl, "tls", {"--tls-ca", "CA", "--tls-server-name", "wrong.example"},
                     "certificate is not for wrong.example"},
        refusal_case{"expired", expired_ossl, "relps", {"--tls-ca", "CA"}, "certificate has expired"},
        refusal_case{"wrong_fingerprint", anonymous_ossl, "relps", {"--tls-fingerprint", std::string(64, 'a')},
                     "not the one of --tls-fingerprint"},
        refusal_case{"relps_client_certificate_wanted", mutual_ossl, "relps", {"--tls-ca", "CA"},
                     "asks for a client certificate"},
        refusal_case{"tls_ossl_client_certificate_wanted", mutual_ossl, "tls", {"--tls-ca", "CA"},
                     "asks for a client certificate"},
        refusal_case{"tls_gtls_client_certificate_wanted", mutual_gtls, "tls", {"--tls-ca", "CA"},
                     "asks for a client certificate"},
        refusal_case{"relps_to_a_plain_port", plain, "relps", {"--tls-ca", "CA"}, "does not speak TLS on this port"},
        // A plain syslog port waits for a message that never comes: the handshake's deadline ends it.
        refusal_case{"tls_to_a_plain_port_stalls", plain, "tls", {"--tls-ca", "CA"}, "no TLS handshake within 10 s"},
        refusal_case{"relp_to_a_tls_port", anonymous_ossl, "relp", {}, "if the port takes TLS, use relps://"},
        // The collector's system takes the bytes; the collector throws them away and closes.
        refusal_case{"tcp_to_a_tls_port", anonymous_ossl, "tcp", {}, "if the port takes TLS, use tls://"}),
    [](const testing::TestParamInfo<refusal_case> &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zephlog::test
