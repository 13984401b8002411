// `zephlog forward` against a collector that misbehaves as each test scripts it: no record counts as sent, and no
// cursor names it, until the collector's own "200" to that record came back; a broken session is retried with a
// pause that doubles up to --retry-cap and starts again short after a success.
#include "scripted_relp.h"
#include "tool_support.h"

#include <gtest/gtest.h>
#include <signal.h>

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
        EXPECT_EQ(arrivals(frames), (seen{{0, ""}, {0, ""}, {1, "0"}}));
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
        EXPECT_EQ(arrivals(collector.arrived()), (seen{{0, ""}, {1, "0"}}));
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
    // --once would give up after the cap's 1 s of refusals; the back-off needs 2.75 s of them.
    ASSERT_EQ(wait_for(start_forward(collector.url(), {"--once", "--timeout", "30"})), 0) << printed();

    std::vector<double> pauses;
    const std::string text = printed();
    const std::regex announced("trying again in ([0-9.]+) s");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), announced); it != std::sregex_iterator(); ++it) {
        pauses.push_back(std::stod((*it)[1].str()));
    }
    EXPECT_EQ(pauses, (std::vector<double>{0.25, 0.5, 1, 1, 0.25, 0.5})) << text;

    const std::vector<arrived_frame> frames = collector.arrived();
    using seen = std::vector<std::pair<unsigned, std::string>>;
    EXPECT_EQ(arrivals(frames), (seen{{0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {1, "0"}, {1, "0"}, {1, "0"}}));
    ASSERT_EQ(frames.size(), 8u);
    const std::size_t refused[] = {0, 1, 2, 3, 5, 6};  // the frames each pause followed
    for (std::size_t i = 0; i < pauses.size() && i < std::size(refused); ++i) {
        const auto gap = frames[refused[i] + 1].at - frames[refused[i]].at;
        EXPECT_GE(gap, std::chrono::duration<double>(pauses[i] * 0.9)) << "attempt " << refused[i] + 1;
    }
    EXPECT_EQ(cursor_slot(), "1");
    EXPECT_NE(text.find("the collector takes messages again"), std::string::npos);
}

}  // namespace
}  // namespace zephlog::test
