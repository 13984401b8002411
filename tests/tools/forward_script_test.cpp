// `zephlog forward` against a collector that misbehaves as each test scripts it: no record counts as sent, and no
// cursor names it, until the collector's own "200" to that record and to every one before it came back; a broken
// session is retried with a pause that doubles up to --retry-cap and starts again short after a success. A new
// session sends one frame and widens its window with each answer; the cursor is saved once per batch and before
// each pause, so a frame that follows an answered one on the same session finds the cursor not saved yet. Over plain TCP, a collector that
// never reads holds the cursor back.
#include "scripted_relp.h"
#include "tool_support.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <regex>
#include <thread>

namespace zephlog::test {
namespace {

using namespace std::chrono_literals;

class ForwardScripted : public testing::Test {
protected:
    void SetUp() override { store_numbered(log, 0, 2); }  // entries 0 and 1, in slots 0 and 1

    // The slot the cursor file names (the entry of that number), or "" without a cursor file.
    std::string cursor_slot() const {
        std::smatch found;
        const std::string text = read_text(cursor);
        return std::regex_search(text, found, std::regex(" slot=(\\d+) ")) ? found[1].str() : "";
    }
    std::function<std::string()> look() const {
        return [this] { return cursor_slot(); };
    }
    pid_t start_forward(const std::string &url, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"forward", "--to", url, "--cursor-file", cursor, "--retry-cap", "1", log};
        args.insert(args.end(), extra.begin(), extra.end());
        return start(ZEPHLOG_TOOL, args, dir.file("forward.out"), err);
    }
    std::string printed() const { return read_text(err); }

    temp_dir dir;
    const std::string log = dir.file("LOGFILE.DAT");
    const std::string cursor = dir.file("forward.cursor");
    const std::string err = dir.file("forward.err");
};

// The entry each frame carried, and the slot the cursor named as it arrived.
std::vector<std::pair<unsigned, std::string>> arrivals(const std::vector<arrived_frame> &frames) {
    std::vector<std::pair<unsigned, std::string>> seen;
    for (const arrived_frame &f : frames) {
        const std::size_t at = f.message.rfind("entry ");
        seen.emplace_back(at == std::string::npos ? 99999u : std::stoul(f.message.substr(at + 6)), f.seen);
    }
    return seen;
}

relp_answer answer_to_the_next(const std::string &data) {
    relp_answer answer = rsp(data);
    answer.txnr_offset = 1;
    return answer;
}

struct broken_answer {
    const char *name;
    relp_answer answer;    // to the first frame of entry 0; every later one gets "200 OK"
    std::string printed;  // what the forwarder says of it
};

// Each broken answer gives up the session: entry 0 is sent again on a new connection, and only then counts.
TEST_F(ForwardScripted, AnythingButItsOwn200IsABrokenSessionAndIsRetried) {
    const broken_answer cases[] = {
        // The "open" frame is transaction 1, entry 0's first frame transaction 2.
        {"another transaction", answer_to_the_next("200 OK"), "the answer is to transaction 3, not to 2"},
        {"refused", rsp("500 queue full"), "refused: 500 queue full"},
        {"a four-digit status", rsp("2000 weird"), "garbled answer '2000 weird'"},
        {"a status run into its text", rsp("200OK"), "garbled answer '200OK'"},
        {"a transaction number with letters", raw("2xyz rsp 6 200 OK\n"), "garbled frame"},
        {"another command", raw("2 syslog 6 200 OK\n"), "unexpected frame 'syslog'"},
        {"closed mid-frame", raw("2 rsp 6 20", relp_answer::close), "the collector closed the connection"},
    };
    for (const broken_answer &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(cursor);
        const scripted_relp_collector collector({c.answer}, look());
        ASSERT_EQ(wait_for(start_forward(collector.url(), {"--once"})), 0) << printed();
        using seen = std::vector<std::pair<unsigned, std::string>>;
        const std::vector<arrived_frame> frames = collector.arrived();
        EXPECT_EQ(arrivals(frames), (seen{{0, ""}, {0, ""}, {1, ""}}));
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[1].connection, 2);  // a new session for the retry
        EXPECT_EQ(cursor_slot(), "1");
        EXPECT_NE(printed().find(c.printed + "; trying again in 0.25 s"), std::string::npos) << printed();
    }
}

// A collector that stops answering, after nothing or half an answer: the record is not counted, however long
// the forwarder waits, and after a stop the next run sends it again.
TEST_F(ForwardScripted, ARecordWithoutItsAnswerIsNeverCounted) {
    const std::pair<const char *, relp_answer> cases[] = {
        {"silence", raw("", relp_answer::fall_silent)},
        {"a partial answer", raw("2 rsp 6 200", relp_answer::fall_silent)},
    };
    for (const auto &[name, answer] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove(cursor);
        {
            const scripted_relp_collector collector({answer}, look());
            const pid_t forwarder = start_forward(collector.url());
            ASSERT_TRUE(collector.wait_for(1));
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(cursor_slot(), "");
            kill(forwarder, SIGTERM);
            EXPECT_EQ(wait_for(forwarder), 0) << printed();
            EXPECT_EQ(cursor_slot(), "");
            EXPECT_EQ(collector.arrived().size(), 1u);
            EXPECT_EQ(printed().find("trying again"), std::string::npos) << printed();
        }
        const scripted_relp_collector collector({}, look());
        ASSERT_EQ(wait_for(start_forward(collector.url(), {"--once"})), 0) << printed();
        using seen = std::vector<std::pair<unsigned, std::string>>;
        EXPECT_EQ(arrivals(collector.arrived()), (seen{{0, ""}, {1, ""}}));
        EXPECT_EQ(cursor_slot(), "1");
    }
}

// Entry 0 is refused four times, entry 1 twice: the pauses double up to the cap of 1 s, and the first pause after
// a delivery is the short one again. Each attempt comes no sooner than the pause announced before it.
TEST_F(ForwardScripted, BackOffGrowsToTheCapAndStartsOverAfterADelivery) {
    std::deque<relp_answer> script(4, rsp("500 busy"));
    script.push_back(rsp("200 OK"));
    script.insert(script.end(), 2, rsp("500 busy"));
    const scripted_relp_collector collector(script, look());
    ASSERT_EQ(wait_for(start_forward(collector.url(), {"--once"})), 0) << printed();

    std::vector<double> pauses;
    const std::string text = printed();
    const std::regex announced("trying again in ([0-9.]+) s");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), announced); it != std::sregex_iterator(); ++it) {
        pauses.push_back(std::stod((*it)[1].str()));
    }
    EXPECT_EQ(pauses, (std::vector<double>{0.25, 0.5, 1, 1, 0.25, 0.5})) << text;

    const std::vector<arrived_frame> frames = collector.arrived();
    using seen = std::vector<std::pair<unsigned, std::string>>;
    EXPECT_EQ(arrivals(frames), (seen{{0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {1, ""}, {1, "0"}, {1, "0"}}));
    ASSERT_EQ(frames.size(), 8u);
    const std::size_t refused[] = {0, 1, 2, 3, 5, 6};  // the frames each pause followed
    for (std::size_t i = 0; i < pauses.size() && i < std::size(refused); ++i) {
        const auto gap = frames[refused[i] + 1].at - frames[refused[i]].at;
        EXPECT_GE(gap, std::chrono::duration<double>(pauses[i] * 0.9)) << "attempt " << refused[i] + 1;
    }
    EXPECT_EQ(cursor_slot(), "1");
    EXPECT_NE(text.find("the collector takes messages again"), std::string::npos);
}

// 300 records with up to 128 frames in flight; the collector refuses the 101st: the cursor never named a record
// before its frame was answered, the 100 answered count (saved before the pause), and the retry starts at the
// refused one, resending those that were in flight behind it.
TEST_F(ForwardScripted, AWindowCountsOnlyTheAnsweredRunFromItsStart) {
    store_numbered(log, 2, 298);
    std::deque<relp_answer> script(100, rsp("200 OK"));
    script.push_back(rsp("500 busy"));
    const scripted_relp_collector collector(script, look());
    ASSERT_EQ(wait_for(start_forward(collector.url(), {"--once"})), 0) << printed();
    const std::vector<arrived_frame> frames = collector.arrived();
    const auto seen = arrivals(frames);
    std::size_t first_retry = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!seen[i].second.empty()) {
            EXPECT_LT(std::stoul(seen[i].second), seen[i].first) << "frame " << i;
        }
        if (first_retry == 0 && frames[i].connection == 2) first_retry = i;
    }
    ASSERT_GT(first_retry, 101u);  // frames behind the refused one were in flight
    EXPECT_EQ(seen[first_retry], (std::pair<unsigned, std::string>{100, "99"})) << printed();
    EXPECT_EQ(frames.size(), first_retry + 200);
    EXPECT_EQ(cursor_slot(), "299");
}

// A TCP collector that takes connections and never reads them: it listens with a small receive buffer and never
// even accepts, so its system acknowledges a few kilobytes of each connection and then closes the window.
class silent_tcp_collector {
public:
    silent_tcp_collector() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
        }
        port_ = ntohs(address.sin_port);
    }
    ~silent_tcp_collector() { close(listener_); }
    silent_tcp_collector(const silent_tcp_collector &) = delete;
    silent_tcp_collector &operator=(const silent_tcp_collector &) = delete;
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
};

// 999 records, far more than the collector's system takes: the cursor stays behind the newest, however long the
// forwarder runs, and a stop ends its wait for an acknowledgement that does not come.
TEST_F(ForwardScripted, OverTcpOnlyWhatTheCollectorsSystemAcknowledgedCounts) {
    store_numbered(log, 2, 997);
    const silent_tcp_collector collector;
    const pid_t forwarder = start_forward(collector.url());
    std::this_thread::sleep_for(2s);
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0) << printed();
    const std::string slot = cursor_slot();
    EXPECT_TRUE(slot.empty() || std::stoi(slot) < 900) << "the cursor names slot " << slot;
}

}  // namespace
}  // namespace zephlog::test
