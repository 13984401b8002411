// A RELP collector that answers as a test tells it, on 127.0.0.1 at a free port: the misbehaving collector that a
// real rsyslogd cannot be made into (a wrong transaction number, a refusal, a garbled or partial answer, a close
// mid-frame, silence). It takes one connection at a time, answers "open" and "close" as a collector does, and
// answers the syslog frames with the test's script, in order; once the script is used up, with "200 OK".
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zephlog::test {

// "TXNR COMMAND DATALEN[ DATA]\n"
std::string relp_frame(unsigned txnr, const std::string &command, const std::string &data);

// What the collector does with one syslog frame: sends back "TXNR rsp LEN DATA\n" with the frame's own TXNR plus
// `txnr_offset`, or with `raw`, DATA alone; then goes on, closes the connection or answers no more.
// With `dribble`, the answer goes out one byte at a time, that long apart (until the forwarder goes away).
struct relp_answer {
    std::string data;
    enum { stay, close, fall_silent } then = stay;
    bool raw = false;
    unsigned txnr_offset = 0;
    std::chrono::milliseconds dribble{0};
};
relp_answer rsp(const std::string &data);
relp_answer raw(const std::string &bytes, decltype(relp_answer::then) then = relp_answer::stay);
relp_answer dribbled(const std::string &data, std::chrono::milliseconds pause);

// A syslog frame as it arrived.
struct arrived_frame {
    std::string message;
    std::string seen;  // what the test's look (at the cursor file, say) found when the frame arrived
    int connection;    // 1 for the first connection, and so on
    std::chrono::steady_clock::time_point at;
};

class scripted_relp_collector {
public:
    // `look` runs as each syslog frame arrives, before it is answered.
    scripted_relp_collector(std::deque<relp_answer> script, std::function<std::string()> look);
    ~scripted_relp_collector();
    scripted_relp_collector(const scripted_relp_collector &) = delete;
    scripted_relp_collector &operator=(const scripted_relp_collector &) = delete;

    std::string url() const { return "relp://127.0.0.1:" + std::to_string(port_); }
    std::vector<arrived_frame> arrived() const;
    // Bytes that could not be read as a frame (the session is dropped at the first), from every connection.
    std::string stray() const;
    // Waits until `count` syslog frames arrived; false after 20 seconds.
    bool wait_for(std::size_t count) const;

private:
    void serve();
    void converse(int connection, int number);

    std::deque<relp_answer> script_;
    std::function<std::string()> look_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<arrived_frame> arrived_;
    std::string stray_;
    std::thread thread_;
};

}  // namespace zephlog::test
