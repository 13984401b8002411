// zephlog.exe as the Windows service zephlog-forward under Wine, whose services.exe runs services as Windows does,
// into a native rsyslogd of the test's own on 127.0.0.1. The service is installed with `zephlog service install`,
// started with sc.exe and net.exe, stopped with sc.exe and removed with `zephlog service remove`; every entry
// arrives exactly once across the stop and the restart. Wine sends no shutdown control (nothing here shuts Wine's
// Windows down), so that one is tested by calling the control handler (service_control_test.cpp).
// The test has a Wine prefix of its own, so that a service left over by a failed run stays out of the others'.
// This program runs on the build machine:
//   win_service_tests WORK_DIR WINE_PREFIX LOG_PATH WINE... ZEPHLOG_EXE
// LOG_PATH is the Windows path of the log file that zephlog.dll stores in (and the service reads by default).
#include "rsyslog_collector.h"
#include "process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace zephlog::test {
namespace {

std::string work_dir;
std::string prefix;
std::string log_path;
std::vector<std::string> wine;  // with WINEPREFIX set to `prefix`
std::string zephlog_exe;

// Runs a Windows program under Wine; its exit status. The output goes to WORK_DIR/last.out and last.err.
int run(const std::vector<std::string> &command) {
    std::vector<std::string> full = wine;
    full.insert(full.end(), command.begin(), command.end());
    return wait_for(start_command(full, work_dir + "/last.out", work_dir + "/last.err"));
}

std::string last_output() { return read_text(work_dir + "/last.out") + read_text(work_dir + "/last.err"); }

int zephlog(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), zephlog_exe);
    return run(arguments);
}

// The Unix path of a Windows one in the prefix.
std::string unix_path(const std::string &windows_path) {
    run({"winepath", "-u", windows_path});
    std::string path = read_text(work_dir + "/last.out");
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
}

// Waits up to `seconds` for `condition`.
template <typename Condition> bool eventually(Condition condition, int seconds = 20) {
    for (int tenths = 0; tenths < seconds * 10; ++tenths) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// The service's state as sc.exe tells it: STOPPED, START_PENDING, RUNNING, ...
bool service_is(const std::string &state) {
    return run({"sc", "query", "zephlog-forward"}) == 0 && last_output().find(state) != std::string::npos;
}

void log_entries(int first, int last) {
    for (int n = first; n <= last; ++n) {
        ASSERT_EQ(zephlog({"log", "-m", "info", "7", "service test " + std::to_string(n)}), 0) << last_output();
    }
}

std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class WineService : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run({"wineboot"}), 0) << last_output();  // makes the prefix the first time
        zephlog({"service", "remove"});                     // left over by a failed run
        const std::filesystem::path log = unix_path(log_path);
        std::filesystem::remove(log);
        std::filesystem::create_directories(log.parent_path());
        cursor = unix_path("C:\\ProgramData\\zephlog\\forward.cursor");
        std::filesystem::remove_all(std::filesystem::path(cursor).parent_path());
    }
    std::string cursor;  // the Unix path of the cursor's default place
};

TEST_F(WineService, EachEntryArrivesOnceAcrossAStopAndRestart) {
    rsyslog_collector collector(work_dir + "/collector");
    collector.stop();  // down at first: the service tells its retries in its log beside the cursor
    ASSERT_EQ(zephlog({"service", "install", "--to", collector.relp_url()}), 0) << last_output();
    // A setting the system does not keep is a note, not a warning; no reason is ever the system's "success".
    for (const char *alarming : {"warning", "refused", "Success", "completed successfully"}) {
        EXPECT_EQ(last_output().find(alarming), std::string::npos) << last_output();
    }
    ASSERT_NO_FATAL_FAILURE(log_entries(1, 3));

    ASSERT_EQ(run({"sc", "start", "zephlog-forward"}), 0) << last_output();
    ASSERT_TRUE(eventually([] { return service_is("RUNNING"); })) << last_output();
    EXPECT_NE(zephlog({"service", "install", "--to", collector.relp_url()}), 0);
    EXPECT_NE(last_output().find("zephlog-forward is installed already and runs (process "), std::string::npos)
        << last_output();
    const std::string service_log = (std::filesystem::path(cursor).parent_path() / "zephlog-forward.log").string();
    ASSERT_TRUE(eventually([&] { return read_text(service_log).find("trying again") != std::string::npos; }))
        << read_text(service_log);
    collector.start();
    ASSERT_TRUE(collector.wait_for(3, std::chrono::seconds(30))) << read_text(service_log);
    ASSERT_NO_FATAL_FAILURE(log_entries(4, 6));  // while it runs: the change watch wakes it
    ASSERT_TRUE(collector.wait_for(6)) << read_text(service_log);

    ASSERT_EQ(run({"sc", "stop", "zephlog-forward"}), 0) << last_output();
    ASSERT_TRUE(eventually([] { return service_is("STOPPED"); })) << last_output();
    EXPECT_TRUE(std::filesystem::exists(cursor)) << "no cursor in its default place under ProgramData";
    ASSERT_NO_FATAL_FAILURE(log_entries(7, 9));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(collector.received().size(), 6u) << "the stopped service still sent";

    ASSERT_EQ(run({"net", "start", "zephlog-forward"}), 0) << last_output();
    ASSERT_TRUE(collector.wait_for(9)) << read_text(service_log);
    ASSERT_EQ(zephlog({"service", "remove"}), 0) << last_output();  // stops it first
    EXPECT_NE(run({"sc", "query", "zephlog-forward"}), 0) << "the service is still there: " << last_output();

    std::vector<std::string> arrived;
    for (const received_message &message : collector.received()) arrived.push_back(message.msg);
    std::vector<std::string> expected;
    for (int n = 1; n <= 9; ++n) expected.push_back("service test " + std::to_string(n));
    EXPECT_EQ(arrived, expected);
    // Each stop ended the forwarder cleanly, rather than the process being ended.
    EXPECT_EQ(count_of(read_text(service_log), "zephlog: service: stopped\r\n"), 2u) << read_text(service_log);
}

// The service runs with every option it was installed with: the command line it is registered with (which the
// install prints) carries the TLS options, the CA file as a full path.
TEST_F(WineService, TheServiceIsRegisteredWithItsTlsOptions) {
    const std::string ca = work_dir + "/ca.pem";
    std::ofstream(ca) << "a file is all the install checks\n";
    const std::string fingerprint(64, 'a');
    ASSERT_EQ(zephlog({"service", "install", "--to", "relps://127.0.0.1:6514", "--tls-ca", "Z:" + ca,
                       "--tls-server-name", "collector.example", "--tls-fingerprint", fingerprint}),
              0)
        << last_output();
    const std::string printed = last_output();
    ASSERT_EQ(zephlog({"service", "remove"}), 0) << last_output();
    for (const std::string &part : {std::string(" --to \"relps://127.0.0.1:6514\""), std::string(" --tls-ca \"Z:"),
                                   std::string("ca.pem\""), std::string(" --tls-server-name \"collector.example\""),
                                   " --tls-fingerprint \"" + fingerprint + "\""}) {
        EXPECT_NE(printed.find(part), std::string::npos) << part << " in: " << printed;
    }
}

}  // namespace
}  // namespace zephlog::test

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 6) {
        std::cerr << "usage: " << argv[0] << " WORK_DIR WINE_PREFIX LOG_PATH WINE... ZEPHLOG_EXE\n";
        return 2;
    }
    using namespace zephlog::test;
    work_dir = argv[1];
    prefix = argv[2];
    log_path = argv[3];
    wine.assign(argv + 4, argv + argc - 1);
    zephlog_exe = argv[argc - 1];
    std::filesystem::create_directories(work_dir);
    setenv("WINEPREFIX", prefix.c_str(), 1);  // for wineserver below, and for Wine if the command does not set it
    const int status = RUN_ALL_TESTS();
    // The prefix's Wine server and system programs, started by this test, end with it.
    const std::string wineserver = (std::filesystem::path(wine.back()).parent_path() / "wineserver").string();
    wait_for(start_command({wineserver, "-k"}, work_dir + "/last.out", work_dir + "/last.err"));
    return status;
}
