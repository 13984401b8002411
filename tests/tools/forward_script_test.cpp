// `zephlog forward` against a collector that misbehaves as each test scripts it: no record counts as sent, and no
// cursor names it, until the collector's own "200" to that record and to every one before it came back; a broken
// session is retried with a pause that doubles up to --retry-cap and starts again short after a success. A new
// session sends one frame and widens its window with each answer; the cursor is saved once per batch and before
// each pause, so a frame that follows an answered one on the same session finds the cursor not saved yet. Over plain TCP, a collector that
// never reads holds the cursor back.
#include "platform/locked_file.h"
#include "scripted_relp.h"
#include "store/writer.h"
#include "tool_support.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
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
    // `forward --once` with the cursor file `cursor_path`, run as `prefix` says (another user, closed streams).
    run_result forward_once(const std::string &url, const std::string &cursor_path,
                            std::vector<std::string> prefix = {}) {
        for (const std::string &word : build_program(ZEPHLOG_TOOL)) prefix.push_back(word);
        prefix.insert(prefix.end(), {"forward", "--once", "--to", url, "--cursor-file", cursor_path, log});
        return run_command(prefix, dir);
    }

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
        ASSERT_EQ(frames.size(), 3u);
        // Entry 0 again, with no cursor saved for it, then entry 1 (with or without the cursor that names 0 by
        // then: the saves keep their own time).
        const seen got = arrivals(frames);
        EXPECT_EQ(seen(got.begin(), got.begin() + 2), (seen{{0, ""}, {0, ""}}));
        EXPECT_EQ(got[2].first, 1u);
        EXPECT_EQ(frames[1].connection, 2);  // a new session for the retry
        EXPECT_EQ(cursor_slot(), "1");
        EXPECT_NE(printed().find(c.printed + "; trying again in 0.25 s"), std::string::npos) << printed();
    }
}

// A collector that stops answering, after nothing or half an answer: the record is not counted, however long
// the forwarder waits; a stop waits for the answer up to --answer-timeout and ends with status 1, and the next run
// sends it again.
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
            const pid_t forwarder = start_forward(collector.url(), {"--answer-timeout", "2"});
            ASSERT_TRUE(collector.wait_for(1));
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(cursor_slot(), "");
            kill(forwarder, SIGTERM);
            EXPECT_EQ(wait_for(forwarder), 1) << printed();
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

// What tells a file that was left alone from one replaced or rewritten: its inode, size and change time.
std::string fingerprint(const std::string &path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return "missing";
    return std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
           std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

// A path that cannot hold a cursor is refused before anything is sent, with the reason, and left as it was.
TEST_F(ForwardScripted, ACursorPathThatIsNoCursorIsRefusedBeforeAnythingIsSent) {
    struct refused {
        const char *name;
        std::function<std::string()> place;  // makes the path given as the cursor file
        const char *said;
    };
    const refused cases[] = {
        {"the log file itself", [&] { return log; }, "is the log file itself"},
        {"a link to the log file",
         [&] {
             std::filesystem::create_symlink(log, dir.file("link-to-log"));
             return dir.file("link-to-log");
         },
         "is the log file itself"},
        {"a file that is no cursor",
         [&] {
             write_bytes(dir.file("notes"), {'n', 'o', 't', 'e', 's', '\n'});
             return dir.file("notes");
         },
         "is not a cursor file"},
        {"a directory",
         [&] {
             std::filesystem::create_directory(dir.file("a-directory"));
             return dir.file("a-directory");
         },
         "is a directory"},
        {"a cursor with a second name",
         [&] {
             write_bytes(dir.file("shared.cursor"), {});
             std::filesystem::create_hard_link(dir.file("shared.cursor"), dir.file("other-name.cursor"));
             return dir.file("shared.cursor");
         },
         "has 2 names (hard links)"},
        {"a sparse file of 3 GiB",
         [&] {
             write_bytes(dir.file("huge"), {});
             std::filesystem::resize_file(dir.file("huge"), 3ULL << 30);
             return dir.file("huge");
         },
         "is larger than a cursor file can be"},
    };
    const scripted_relp_collector collector({}, look());
    for (const refused &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.place();
        const std::string before = fingerprint(path);
        const std::string log_before = fingerprint(log);
        const run_result result = forward_once(collector.url(), path);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_EQ(fingerprint(path), before);
        EXPECT_EQ(fingerprint(log), log_before);
    }
    EXPECT_TRUE(collector.arrived().empty());
    std::filesystem::remove(dir.file("huge"));
}

// One process at a time keeps its place in a cursor file: a second one, by the same path or through a link, is
// told which process holds it and sends nothing, also after a cleaner of old files removed the lock file (the
// holder takes it again within a second). The first one is undisturbed.
TEST_F(ForwardScripted, ACursorFileHeldByAnotherProcessIsRefusedWithTheHoldersPid) {
    const scripted_relp_collector collector({}, look());
    const pid_t holder = start_forward(collector.url());
    ASSERT_TRUE(collector.wait_for(2));
    std::filesystem::create_symlink(cursor, dir.file("link-to-cursor"));
    const auto refused = [&](const std::string &path) {
        SCOPED_TRACE(path);
        const run_result second = forward_once(collector.url(), path);
        EXPECT_EQ(second.status, 1) << second.err;
        EXPECT_NE(second.err.find("is in use by process " + std::to_string(holder)), std::string::npos) << second.err;
    };
    refused(cursor);
    refused(dir.file("link-to-cursor"));
    std::filesystem::remove(cursor + ".lock");
    std::this_thread::sleep_for(2500ms);  // the holder looks at the file at least once a second
    refused(cursor);
    store_numbered(log, 2, 1);
    ASSERT_TRUE(collector.wait_for(3));
    kill(holder, SIGTERM);
    EXPECT_EQ(wait_for(holder), 0) << printed();
    EXPECT_EQ(collector.arrived().size(), 3u);
    EXPECT_EQ(cursor_slot(), "2");
}

// A cursor file that is a symbolic link stays one: the file it names is the cursor, saved in its directory.
TEST_F(ForwardScripted, ACursorFileThatIsALinkStaysALink) {
    std::filesystem::create_directory(dir.file("elsewhere"));
    std::filesystem::create_symlink(dir.file("elsewhere/forward.cursor"), cursor);
    const scripted_relp_collector collector({}, look());
    ASSERT_EQ(forward_once(collector.url(), cursor).status, 0);
    store_numbered(log, 2, 1);
    ASSERT_EQ(forward_once(collector.url(), cursor).status, 0);
    // Each entry once, the third after the first run's cursor, which names the second, was saved through the link.
    // (Whether the first run saved once more between its two entries depends on how the reader's queue met the
    // sender.)
    const auto arrived = arrivals(collector.arrived());
    ASSERT_EQ(arrived.size(), 3u);
    for (unsigned n = 0; n < 3; ++n) EXPECT_EQ(arrived[n].first, n);
    EXPECT_EQ(arrived[2].second, "1");
    EXPECT_TRUE(std::filesystem::is_symlink(cursor));
    EXPECT_EQ(cursor_slot(), "2");
}

// A cursor that could not be saved would have the same records sent on every restart: a directory where this
// user cannot make a file is refused before anything is sent, also where the lock file already exists there.
TEST_F(ForwardScripted, ACursorThatCannotBeSavedIsRefusedBeforeAnythingIsSent) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (geteuid() != 0 || !std::filesystem::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv to drop rights";
    const std::string locked_out = dir.file("locked-out");
    std::filesystem::create_directory(locked_out);
    chmod(dir.path().c_str(), 0755);
    chmod(locked_out.c_str(), 0755);
    chmod(log.c_str(), 0644);
    const std::pair<const char *, std::string> cases[] = {
        {"no lock file yet", "cannot lock the cursor file"},
        {"a lock file anyone may write", "no new file can be made in " + locked_out},
    };
    const scripted_relp_collector collector({}, look());
    for (const auto &[name, said] : cases) {
        SCOPED_TRACE(name);
        if (said.find("no new file") != std::string::npos) {
            write_bytes(locked_out + "/forward.cursor.lock", {});
            chmod((locked_out + "/forward.cursor.lock").c_str(), 0666);
        }
        const run_result result = forward_once(collector.url(), locked_out + "/forward.cursor",
                                               {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(": Permission denied\n"), std::string::npos) << result.err;
    }
    chmod(dir.path().c_str(), 0700);
    EXPECT_TRUE(collector.arrived().empty());
}

// A kept record that cannot be read is named on standard error as `show` names it, the collector is told of it,
// and the run ends with status 1; the records around it are sent.
TEST_F(ForwardScripted, AnUnreadableKeptRecordIsReportedAndTheCollectorToldOfIt) {
    store_numbered(log, 2, 1);
    std::vector<std::uint8_t> bytes = read_bytes(log);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(store::slot_offset(1)), store::record_size, 0);
    write_bytes(log, bytes);
    const scripted_relp_collector collector({}, look());
    const run_result result = forward_once(collector.url(), cursor);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(log + ": slot 1: the record is all zero bytes"), std::string::npos) << result.err;
    const std::vector<arrived_frame> frames = collector.arrived();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NE(frames[0].message.find(" LOST - " + log + ": slot 1: the record is all zero bytes"), std::string::npos)
        << frames[0].message;
    using seen = std::vector<std::pair<unsigned, std::string>>;
    EXPECT_EQ(arrivals({frames[1], frames[2]}), (seen{{0, ""}, {2, ""}}));  // one batch, saved at its end
}

// 20 entries sent, then the file cut to 2000 bytes: the collector is told the file was cut short with nothing
// unread lost (never that 999 were overwritten) and which slots went; nothing is sent twice, and the entry stored
// next is the only record sent after that.
TEST_F(ForwardScripted, AFileCutShortIsToldAsSuchAndNothingIsSentTwice) {
    store_numbered(log, 2, 18);
    const scripted_relp_collector collector({}, look());
    ASSERT_EQ(forward_once(collector.url(), cursor).status, 0);
    std::filesystem::resize_file(log, 2000);
    EXPECT_EQ(forward_once(collector.url(), cursor).status, 1);
    store_numbered(log, 20, 1);
    forward_once(collector.url(), cursor);
    const std::vector<arrived_frame> frames = collector.arrived();
    ASSERT_EQ(frames.size(), 23u);
    EXPECT_NE(frames[20].message.find(" LOST - " + log + ": slot 8: the file ends at byte 2000"), std::string::npos)
        << frames[20].message;
    EXPECT_NE(frames[21].message.find(" LOST - " + log + " was cut short or zeroed: the entry read last is gone, and "
                                      "no entry after it was lost"),
              std::string::npos)
        << frames[21].message;
    EXPECT_EQ(arrivals({frames[22]}).front().first, 20u) << frames[22].message;
}

// Started with standard output and error closed, the forwarder writes its messages nowhere, never into the
// connection that took descriptor 2: the collector sees frames and nothing else. The message here is the one for
// the file moved away; moved back, the same file is resumed after the record sent last.
TEST_F(ForwardScripted, StartedWithoutStandardStreamsItWritesNothingIntoTheStream) {
    const scripted_relp_collector collector({}, look());
    std::vector<std::string> command{"sh", "-c", "exec \"$@\" >&- 2>&-", "sh"};
    for (const std::string &word : build_program(ZEPHLOG_TOOL)) command.push_back(word);
    command.insert(command.end(), {"forward", "--to", collector.url(), log});
    const pid_t forwarder = start_command(command, dir.file("forward.out"), err);
    ASSERT_TRUE(collector.wait_for(2));
    std::filesystem::rename(log, log + ".away");
    std::this_thread::sleep_for(1500ms);  // a look or more at the missing file
    std::filesystem::rename(log + ".away", log);
    store_numbered(log, 2, 1);
    EXPECT_TRUE(collector.wait_for(3));
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0);
    EXPECT_EQ(collector.stray(), "");
    using seen = std::vector<std::pair<unsigned, std::string>>;
    EXPECT_EQ(arrivals(collector.arrived()), (seen{{0, ""}, {1, ""}, {2, ""}}));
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
// forwarder runs, and a stop ends its wait for an acknowledgement that does not come, with status 1.
TEST_F(ForwardScripted, OverTcpOnlyWhatTheCollectorsSystemAcknowledgedCounts) {
    store_numbered(log, 2, 997);
    const silent_tcp_collector collector;
    const pid_t forwarder = start_forward(collector.url());
    std::this_thread::sleep_for(2s);
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 1) << printed();
    EXPECT_NE(printed().find("that the collector did not acknowledge"), std::string::npos) << printed();
    const std::string slot = cursor_slot();
    EXPECT_TRUE(slot.empty() || std::stoi(slot) < 900) << "the cursor names slot " << slot;
}

// A batch whose second write fails: the collector's system acknowledged a few kilobytes of the first, the rest of
// it still lay in the socket's queue, and that goes with the connection. Only the records acknowledged count:
// the cursor saved after the failure names one of the first hundred, never one near the end of the first
// write. strace holds each write back for 3 s, long enough for the collector to reset the connection between two.
TEST_F(ForwardScripted, OverTcpAWriteThatFailsCountsOnlyWhatWasAcknowledgedBeforeIt) {
    if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
    // Records of three whole lines: about 300 bytes a message, 300 KB a batch, five writes.
    const std::string line(78, 'x');
    const std::string_view lines[] = {line, line, line};
    const store::log_destination destination{&platform::system_file_ops, log.c_str()};
    for (unsigned n = 2; n < 999; ++n) {
        ASSERT_TRUE(store::store_record(destination, store::make_record(1765400000, 3, 7, lines)));
    }
    std::optional<silent_tcp_collector> collector;
    collector.emplace();
    std::vector<std::string> command{"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=sendto", "-e",
                                     "inject=sendto:delay_exit=3000000"};
    for (const std::string &word : build_program(ZEPHLOG_TOOL)) command.push_back(word);
    command.insert(command.end(), {"forward", "--once", "--timeout", "1", "--to", collector->url(), "--cursor-file",
                                   cursor, log});
    const pid_t forwarder = start_command(command, dir.file("forward.out"), err);
    std::this_thread::sleep_for(1500ms);  // the first write went out, the second waits
    collector.reset();                    // the connections it never accepted are reset
    EXPECT_EQ(wait_for(forwarder), 1) << printed();
    const std::string slot = cursor_slot();
    EXPECT_TRUE(slot.empty() || std::stoi(slot) < 100) << "the cursor names slot " << slot << "\n" << printed();
}

// The forwarder run by a shell that makes every cursor write fail as a full disk does: `prlimit --fsize=LIMIT`
// bounds the files it writes (its messages go through a pipe, which no limit bounds; 64 bytes leave room for the
// process id in the lock file, not for a cursor), and SIGXFSZ is ignored, so that a write past the limit fails
// instead of ending the process. The shell prints the forwarder's status last.
std::vector<std::string> forward_with_file_limit(const std::string &limit, const std::string &url,
                                                 const std::string &cursor_path, const std::string &log_path,
                                                 const std::string &extra = "") {
    std::string program;
    for (const std::string &word : build_program(ZEPHLOG_TOOL)) program += "'" + word + "' ";
    return {"/bin/sh", "-c",
            "trap '' XFSZ; (prlimit --fsize=" + limit + " -- " + program + "forward --to " + url + " --cursor-file '" +
                cursor_path + "' --retry-cap 1 " + extra + " '" + log_path + "' 2>&1; echo status=$?) | cat"};
}

std::size_t times_said(const std::string &text, const std::string &what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// A cursor on a full disk: the start-up check saves the cursor it holds, so a forwarder that could not save it
// sends nothing; one whose saves start failing while it runs holds back, saying so once, sends nothing more (the
// records it has are not sent again either), and goes on once the cursor can be saved again.
TEST_F(ForwardScripted, ACursorThatCannotBeSavedHoldsTheForwarderBack) {
    if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit";
    const scripted_relp_collector collector({}, look());
    ASSERT_EQ(forward_once(collector.url(), cursor).status, 0);
    store_numbered(log, 2, 1);
    const run_result full = run_command(
        forward_with_file_limit("64", collector.url(), cursor, log, "--once"), dir);
    EXPECT_NE(full.out.find("cannot save the cursor file " + cursor), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("status=1"), std::string::npos) << full.out;
    EXPECT_EQ(collector.arrived().size(), 2u) << "sent before the cursor could be saved";

    const std::string out = dir.file("limited.out");
    const pid_t shell = start_command(forward_with_file_limit("unlimited", collector.url(), cursor, log), out, err);
    ASSERT_TRUE(collector.wait_for(3)) << read_text(out);
    const auto saved_slot = [&](const std::string &slot) {
        for (int tries = 0; tries < 500 && cursor_slot() != slot; ++tries) std::this_thread::sleep_for(10ms);
        return cursor_slot() == slot;
    };
    ASSERT_TRUE(saved_slot("2"));
    const pid_t forwarder = std::stoi(read_text(cursor + ".lock"));
    rlimit limit{64, RLIM_INFINITY};
    ASSERT_EQ(prlimit(forwarder, RLIMIT_FSIZE, &limit, nullptr), 0);
    store_numbered(log, 3, 2);
    ASSERT_TRUE(collector.wait_for(5)) << read_text(out);
    std::this_thread::sleep_for(1500ms);
    store_numbered(log, 5, 1);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(kill(forwarder, 0), 0) << "the forwarder ended: " << read_text(out);
    EXPECT_EQ(collector.arrived().size(), 5u) << "sent again, or past what could be saved";
    EXPECT_EQ(cursor_slot(), "2");
    limit.rlim_cur = RLIM_INFINITY;
    ASSERT_EQ(prlimit(forwarder, RLIMIT_FSIZE, &limit, nullptr), 0);
    ASSERT_TRUE(collector.wait_for(6)) << read_text(out);
    EXPECT_TRUE(saved_slot("5"));
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(shell), 0);
    EXPECT_EQ(times_said(read_text(out), "nothing more is sent until the cursor file can be saved"), 1u)
        << read_text(out);
    EXPECT_NE(read_text(out).find("status=0"), std::string::npos) << read_text(out);
    EXPECT_EQ(collector.arrived().size(), 6u);
}

// A collector that answers a byte at a time holds a session no longer than --answer-timeout allows for the whole
// answer: the forwarder gives the session up and sends the message again on a new one.
TEST_F(ForwardScripted, AnAnswerDribbledOutlastsItsDeadlineAndTheSessionIsRetried) {
    const scripted_relp_collector collector({dribbled("200 OK", 1s)}, look());
    const pid_t forwarder = start_forward(collector.url(), {"--answer-timeout", "2"});
    ASSERT_TRUE(collector.wait_for(3)) << printed();
    const std::vector<arrived_frame> frames = collector.arrived();
    EXPECT_EQ(frames[1].connection, 2);
    EXPECT_EQ(frames[0].message, frames[1].message);
    EXPECT_LT(frames[1].at - frames[0].at, 8s) << "the whole dribbled answer was waited for";
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 0) << printed();
}

// Stopped while a message waits for its answer, the forwarder waits for it up to --answer-timeout, then ends with
// status 1 and says how many went unanswered.
TEST_F(ForwardScripted, AStopWithAnswersMissingWaitsForThemThenEndsWithStatus1) {
    const scripted_relp_collector collector({raw("", relp_answer::fall_silent)}, look());
    const pid_t forwarder = start_forward(collector.url(), {"--answer-timeout", "3"});
    ASSERT_TRUE(collector.wait_for(1)) << printed();
    const auto stopped = std::chrono::steady_clock::now();
    kill(forwarder, SIGTERM);
    EXPECT_EQ(wait_for(forwarder), 1) << printed();
    EXPECT_GT(std::chrono::steady_clock::now() - stopped, 2s) << "the answer was not waited for";
    EXPECT_NE(printed().find("stopped with 1 message(s) sent that the collector did not acknowledge"),
              std::string::npos)
        << printed();
    EXPECT_EQ(cursor_slot(), "");
}

}  // namespace
}  // namespace zephlog::test
