/*
 * A scripted RELP collector for tests. It listens on a kernel-chosen loopback port and, on one
 * thread, serves one connection at a time, answering each data frame from the script in order and
 * falling back to a plain 200 OK. Each data frame is recorded under a mutex, together with
 * look_(), the connection number and its arrival time, for tests reading from another thread.
 * Bytes it cannot parse are kept as stray text.
 */
#include "scripted_relp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace zephlog::test {
namespace {

// Waits up to 50 ms for `fd` to be readable, so that the serving thread notices a stop soon.
bool readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return poll(&watched, 1, 50) > 0;
}

// False when the forwarder went away: what it makes of that is the test's business.
bool send_all(int fd, const std::string &bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // send returns 0 or -1 once the peer is gone, and MSG_NOSIGNAL keeps a closed peer from
        // raising SIGPIPE.
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

struct frame {
    unsigned txnr = 0;
    std::string command, data;
};

bool digits(const std::string &text) {
    // At most nine digits are allowed, so stoul cannot overflow and the transaction number fits an
    // unsigned.
    return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

enum class taken { frame, incomplete, garbled };

// Takes one whole frame from the front of `buffer`; garbled when what is there cannot begin a frame.
taken take_frame(std::string &buffer, frame &out) {
    const std::size_t first = buffer.find(' ');
    // Leading text that is not digits counts as garbled only once a space ends it or ten bytes
    // have arrived; before that the frame is reported incomplete and more bytes are awaited.
    if (!digits(buffer.substr(0, std::min(first, buffer.size()))) && (first != std::string::npos || buffer.size() >= 10)) {
        return taken::garbled;
    }
    const std::size_t second = first == std::string::npos ? first : buffer.find(' ', first + 1);
    const std::size_t length_end = second == std::string::npos ? second : buffer.find_first_of(" \n", second + 1);
    if (length_end == std::string::npos) return taken::incomplete;
    if (!digits(buffer.substr(second + 1, length_end - second - 1))) return taken::garbled;
    const std::size_t length = std::stoul(buffer.substr(second + 1, length_end - second - 1));
    // For "3 rsp 6 200 OK" and a newline: first = 1, second = 5, the length ends at 7, data_at =
    // 8, and the frame needs 8 + 6 + 1 = 15 bytes. With empty data, as in "3 rsp 0" and a newline,
    // the length ends at the newline, so data_at = 7 and that same newline closes the frame.
    const std::size_t data_at = length_end + (buffer[length_end] == ' ' ? 1 : 0);
    if (buffer.size() < data_at + length + 1) return taken::incomplete;
    if (buffer[data_at + length] != '\n') return taken::garbled;
    out = {static_cast<unsigned>(std::stoul(buffer.substr(0, first))), buffer.substr(first + 1, second - first - 1),
           buffer.substr(data_at, length)};
    buffer.erase(0, data_at + length + 1);
    return taken::frame;
}

}  // namespace

std::string relp_frame(unsigned txnr, const std::string &command, const std::string &data) {
    return std::to_string(txnr) + " " + command + " " + std::to_string(data.size()) + (data.empty() ? "" : " ") +
           data + "\n";
}

relp_answer rsp(const std::string &data) { return {data}; }

relp_answer raw(const std::string &bytes, decltype(relp_answer::then) then) { return {bytes, then, true}; }

relp_answer dribbled(const std::string &data, std::chrono::milliseconds pause) {
    relp_answer answer{data};
    answer.dribble = pause;
    return answer;
}

scripted_relp_collector::scripted_relp_collector(std::deque<relp_answer> script, std::function<std::string()> look)
    : script_(std::move(script)), look_(std::move(look)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // The serving thread starts only after port_ is set, so a test can read the port as soon as
    // the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

scripted_relp_collector::~scripted_relp_collector() {
    // readable() polls for at most 50 ms, so the loops notice stopping_ soon and join returns
    // unless a dribbled reply is sleeping.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::vector<arrived_frame> scripted_relp_collector::arrived() const {
    const std::lock_guard lock(mutex_);
    return arrived_;
}

bool scripted_relp_collector::wait_for(std::size_t count) const {
    // 2000 tries 10 ms apart wait at least 20 seconds before giving up.
    for (int tries = 0; tries < 2000; ++tries) {
        if (arrived().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void scripted_relp_collector::serve() {
    for (int number = 1; !stopping_;) {
        if (!readable(listener_)) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // Connections are served one after another and numbered from 1; a second connection waits
        // in the listen backlog until the first one ends.
        converse(connection, number++);
        close(connection);
    }
}

void scripted_relp_collector::converse(int connection, int number) {
    std::string buffer;
    bool silent = false;
    while (!stopping_) {
        if (!readable(connection)) continue;
        char bytes[4096];
        const ssize_t got = read(connection, bytes, sizeof bytes);
        if (got <= 0) return;
        buffer.append(bytes, static_cast<std::size_t>(got));
        taken next = taken::incomplete;
        // Once silent, no more frames are taken: bytes are still read into the buffer, but nothing
        // is recorded or answered.
        for (frame f; !silent && (next = take_frame(buffer, f)) == taken::frame;) {
            if (f.command == "open") {
                // open and close are answered here and are neither recorded nor taken from the
                // script.
                send_all(connection, relp_frame(f.txnr, "rsp", "200 OK\nrelp_version=0\ncommands=syslog"));
                continue;
            }
            if (f.command == "close") {
                send_all(connection, relp_frame(f.txnr, "rsp", ""));
                return;
            }
            {
                const std::lock_guard lock(mutex_);
                arrived_.push_back({f.data, look_(), number, std::chrono::steady_clock::now()});
            }
            relp_answer answer = rsp("200 OK");
            if (!script_.empty()) {
                answer = script_.front();
                script_.pop_front();
            }
            // Raw answers go out exactly as given, while the others are framed with the frame's
            // txnr plus txnr_offset.
            const std::string reply = answer.raw ? answer.data : relp_frame(f.txnr + answer.txnr_offset, "rsp", answer.data);
            if (answer.dribble.count() == 0) {
                send_all(connection, reply);
            } else {
                for (const char byte : reply) {
                    if (stopping_ || !send_all(connection, std::string(1, byte))) return;
                    std::this_thread::sleep_for(answer.dribble);
                }
            }
            // close drops the connection after the answer, and fall_silent keeps it open but stops
            // parsing.
            if (answer.then == relp_answer::close) return;
            silent = answer.then == relp_answer::fall_silent;
        }
        // The garbled bytes and everything after them are kept for stray().
        if (next == taken::garbled) {  // as a collector's parser does: the session is given up
            const std::lock_guard lock(mutex_);
            stray_ += buffer;
            return;
        }
    }
}

std::string scripted_relp_collector::stray() const {
    const std::lock_guard lock(mutex_);
    return stray_;
}

}  // namespace zephlog::test
