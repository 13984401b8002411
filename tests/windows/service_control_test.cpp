// The service's control handler and its work, called directly: Wine never sends the shutdown control (nothing
// shuts its Windows down while a test runs), and the states reported in between need no service control manager
// to be seen here. The forwarder sends to a port where nothing listens, so it keeps retrying until stopped.
//   win_service_control_tests LOG_FILE    a log with entries
#include "commands/service.h"

#include "platform/tool_services.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace zephlog::tools {
namespace {

std::string log_file;

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename Condition> bool eventually(Condition condition) {
    for (int tenths = 0; tenths < 100 && !condition(); ++tenths) Sleep(100);
    return condition();
}

TEST(ServiceControl, OnlyStopAndShutdownEndTheForwarderWithItsLogBesideTheCursor) {
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    // The cursor's directory does not exist yet: the service makes it.
    const std::string directory = temp + std::string("zephlog-service-control-") +
                                  std::to_string(GetCurrentProcessId()) + "\\state";
    forward_options options;
    options.file = log_file;
    options.to = {"tcp://127.0.0.1:1"};
    options.cursor_file = directory + "\\forward.cursor";
    std::future<int> served = std::async(std::launch::async, [&] { return serve(options); });
    struct stop_at_end {  // the future waits for the forwarder when the test fails first
        ~stop_at_end() { platform::request_stop(); }
    } stop_guard;
    const std::string service_log = directory + "\\zephlog-forward.log";
    ASSERT_TRUE(eventually([&] { return read_text(service_log).find("trying again") != std::string::npos; }))
        << "the forwarder's complaint is not in " << service_log;
    EXPECT_EQ(service_state(), static_cast<unsigned long>(SERVICE_RUNNING));

    struct ignored {
        DWORD control;
        DWORD answer;
    };
    for (const ignored &c : {ignored{SERVICE_CONTROL_INTERROGATE, NO_ERROR},
                             ignored{SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED}}) {
        EXPECT_EQ(service_control(c.control), c.answer) << "control " << c.control;
        EXPECT_FALSE(platform::stop_requested()) << "control " << c.control;
    }
    // PARAMCHANGE asks for a reload, as SIGHUP does on Linux: a new session that reads the TLS files again.
    EXPECT_EQ(service_control(SERVICE_CONTROL_PARAMCHANGE), static_cast<unsigned long>(NO_ERROR));
    EXPECT_FALSE(platform::stop_requested());
    EXPECT_EQ(served.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    EXPECT_EQ(service_control(SERVICE_CONTROL_SHUTDOWN), static_cast<unsigned long>(NO_ERROR));
    EXPECT_EQ(service_state(), static_cast<unsigned long>(SERVICE_STOP_PENDING));
    ASSERT_EQ(served.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "shutdown did not stop it";
    EXPECT_EQ(served.get(), 0);
    const std::string text = read_text(service_log);
    EXPECT_NE(text.find("zephlog: service: forwarding " + log_file + " to tcp://127.0.0.1:1"), std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("zephlog: service: stopped\r\n")) << text;  // a text file of Windows
}

}  // namespace
}  // namespace zephlog::tools

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " LOG_FILE\n";
        return 2;
    }
    zephlog::tools::log_file = argv[1];
    return RUN_ALL_TESTS();
}
