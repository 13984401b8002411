// RELP, the Reliable Event Logging Protocol that rsyslog's imrelp speaks. Every frame is
//
//   TXNR SP COMMAND SP DATALEN [SP DATA] LF
//
// and the collector answers each with "TXNR rsp DATALEN 200 OK" once it has taken the message, in the order of
// the frames. This client keeps a window of unanswered frames, as RELP allows, and tells its caller how many of
// the messages, counted from the first, have their "200": a message counts only with its own answer and those of
// all before it, so the caller's cursor never passes a message the collector may not have. (librelp's client
// keeps its window to itself and tells its caller only that a message was queued, which cannot move a cursor
// safely.) The window starts at one frame on each new session and grows by one with each answer, so a
// collector that refuses or breaks is sent one message, not a window of them, until it takes one.
#include "shipping/transport.h"

#include "shipping/relp_frame.h"

#include "platform/tool_services.h"

#include <deque>
#include <optional>

namespace zephlog::tools {
namespace {

constexpr auto connect_timeout = std::chrono::seconds(5);
constexpr unsigned max_txnr = 999999999;
constexpr std::size_t max_window = 128;
constexpr std::size_t read_size = 64 * 1024;  // unanswered syslog frames on the connection

using frame = relp_frame;

class relp_client : public transport {
public:
    relp_client(endpoint where, std::chrono::milliseconds answer_timeout)
        : where_(std::move(where)), name_(where_.name()), answer_timeout_(answer_timeout) {}

    void open() override {
        if (connection_.is_open()) return;
        connection_.connect(where_.host, where_.port, connect_timeout, where_.tls);
        buffer_.clear();
        unanswered_.clear();
        txnr_ = 0;
        session_answers_ = 0;
        frame answer;
        try {
            answer = exchange("open", "relp_version=0\nrelp_software=zephlog\ncommands=syslog");
        } catch (const transport_error &e) {
            // A TLS port closes a session that opens in clear text without a word of RELP.
            if (where_.tls) throw;
            throw transport_error(std::string(e.what()) + " (while opening the session: if the port takes TLS, "
                                                          "use relps://)");
        }
        if (answer.data.find("commands=syslog") == std::string::npos) {
            fail("the collector does not take syslog messages over RELP");
        }
    }

    void send(std::span<const std::string> messages, const progress &acknowledged) override {
        std::deque<unsigned> &unanswered = unanswered_;  // the frames in flight, oldest first
        unanswered.clear();
        std::size_t sent = 0, answered = 0;
        while (answered < messages.size()) {
            std::string frames;
            // After a stop request only the answers to the frames in flight are waited for.
            for (; sent < messages.size() && unanswered.size() < window() && !platform::stop_requested(); ++sent) {
                unanswered.push_back(next_frame("syslog", messages[sent], frames));
            }
            if (unanswered.empty()) fail("stopped");
            if (!frames.empty()) connection_.write_all(frames, answer_timeout_);
            // Every answer already here, or the next one to come.
            do {
                check_answer(read_frame(answer_timeout_), unanswered.front());
                unanswered.pop_front();
                ++session_answers_;
                acknowledged(++answered);
            } while (!unanswered.empty() && has_frame());
        }
    }

    void close() noexcept override {
        if (!connection_.is_open()) return;
        try {
            // The answer to "close" comes after those of every earlier frame; waiting for it is only polite.
            write_frame("close", "");
            read_frame(std::chrono::seconds(1));
        } catch (const transport_error &) {
        }
        connection_.close();
    }

    bool connected() const override { return connection_.is_open(); }
    std::size_t unanswered() const override { return unanswered_.size(); }

private:
    [[noreturn]] void fail(const std::string &why) {
        connection_.close();
        throw transport_error(name_ + ": " + why);
    }

    std::size_t window() const { return std::min(max_window, session_answers_ + 1); }

    // Appends the next frame to `bytes`; returns its transaction number.
    unsigned next_frame(const std::string &command, const std::string &data, std::string &bytes) {
        txnr_ = txnr_ == max_txnr ? 1 : txnr_ + 1;
        bytes += relp_frame_bytes({txnr_, command, data});
        return txnr_;
    }

    unsigned write_frame(const std::string &command, const std::string &data) {
        std::string bytes;
        const unsigned txnr = next_frame(command, data, bytes);
        connection_.write_all(bytes, answer_timeout_);
        return txnr;
    }

    // Sends one command that carries no message and returns the collector's positive answer to it; a stop ends
    // the wait.
    frame exchange(const std::string &command, const std::string &data) {
        const unsigned sent = write_frame(command, data);
        frame answer = read_frame(answer_timeout_, true);
        check_answer(answer, sent);
        return answer;
    }

    // Only "200" to the transaction `sent` acknowledges it: any other answer leaves the message's fate unknown,
    // so the session is given up and the message sent again on a new one.
    void check_answer(const frame &answer, unsigned sent) {
        if (answer.command == "serverclose") fail("the collector is closing the session");
        if (answer.command != "rsp") fail("unexpected frame '" + answer.command + "'");
        if (answer.txnr != sent) {
            fail("the answer is to transaction " + std::to_string(answer.txnr) + ", not to " + std::to_string(sent));
        }
        const std::string status_line = answer.data.substr(0, answer.data.find('\n'));
        const std::optional<unsigned> status = relp_status(answer.data);
        if (!status) fail("garbled answer '" + status_line + "'");
        if (*status != 200) fail("refused: " + status_line);
    }

    // Parses one frame from the front of the buffer; nothing while it is incomplete.
    std::optional<frame> take_frame() {
        try {
            return take_relp_frame(buffer_);
        } catch (const relp_frame_error &e) {
            fail(e.what());
        }
    }

    // Whether a whole frame is already here, read without waiting.
    bool has_frame() {
        if (buffer_.find('\n') == std::string::npos) buffer_ += connection_.read_available(read_size);
        return buffer_.find('\n') != std::string::npos;
    }

    // The next frame, whole within `timeout`: a collector that sends an answer a byte at a time holds the session
    // no longer than one that sends nothing.
    frame read_frame(std::chrono::milliseconds timeout, bool stop_ends_wait = false) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (std::optional<frame> complete = take_frame()) return *complete;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0)) {
                fail("no whole answer within " + std::to_string(timeout.count()) + " ms (--answer-timeout)");
            }
            buffer_ += connection_.read_some(read_size, left, stop_ends_wait);
        }
    }

    endpoint where_;
    std::string name_;
    tcp_connection connection_;
    std::chrono::milliseconds answer_timeout_;
    std::string buffer_;
    std::deque<unsigned> unanswered_;  // the transaction numbers of the frames in flight, oldest first
    unsigned txnr_ = 0;
    std::size_t session_answers_ = 0;
};

}  // namespace

std::unique_ptr<transport> make_relp_transport(const endpoint &where, std::chrono::milliseconds answer_timeout) {
    return std::make_unique<relp_client>(where, answer_timeout);
}

}  // namespace zephlog::tools
