// The TCP connection both transports use, the choice of transport by URL, and plain TCP syslog with
// octet-counting framing (RFC 6587): "LENGTH SP MESSAGE". The collector sends nothing back, so a message counts as
// delivered once the collector's system has acknowledged its last byte (platform::tcp_socket::unacknowledged):
// a collector that stops reading holds the count back, since its system acknowledges no more than it can buffer.
// What the collector's system acknowledged and the collector itself had not read yet is lost when it ends, even in
// an orderly restart: only RELP's answers come from the collector itself.
#include "shipping/transport.h"

#include "platform/tool_services.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace zephlog::tools {
namespace {

constexpr auto connect_timeout = std::chrono::seconds(5);
constexpr auto write_timeout = std::chrono::seconds(10);
// The longest the collector's system may go without acknowledging more of what was sent.
constexpr auto acknowledge_timeout = std::chrono::seconds(10);
// A TLS port that gets plain syslog takes the bytes (its system acknowledges them), throws them away and closes,
// or answers with an alert; a plain syslog collector never sends anything. So the first batch of a plain
// connection counts only once the collector has stayed silent this long after taking it.
constexpr auto first_batch_probation = std::chrono::milliseconds(300);
constexpr std::size_t write_chunk = 64 * 1024;

class tcp_syslog : public transport {
public:
    explicit tcp_syslog(endpoint where) : where_(std::move(where)) {}

    void open() override {
        if (connection_.is_open()) return;
        connection_.connect(where_.host, where_.port, connect_timeout, where_.tls);
        proven_ = where_.tls.has_value();  // TLS proves the port in its handshake
    }

    void send(std::span<const std::string> messages, const progress &acknowledged) override {
        // The collector closing its side shows only on reading; without this the first message after it would
        // go into a dead connection and be lost.
        if (connection_.peer_gone()) fail("the collector closed the connection");
        std::string bytes;
        std::vector<std::size_t> ends;  // where each message ends in `bytes`
        for (const std::string &message : messages) {
            bytes += std::to_string(message.size()) + " " + message;
            ends.push_back(bytes.size());
        }
        unanswered_ = messages.size();
        const progress untold = [](std::size_t) {};
        counter count{ends, proven_ ? acknowledged : untold, unanswered_};
        for (std::size_t written = 0; written < bytes.size();) {
            const std::size_t chunk = std::min(write_chunk, bytes.size() - written);
            // A failed write counts nothing more: the bytes still in the socket's queue, unsent or unacknowledged,
            // go with the connection, and only those acknowledged before it (told below) have arrived.
            connection_.write_all(bytes.substr(written, chunk), write_timeout);
            written += chunk;
            count.tell(written - std::min(written, connection_.unacknowledged().value_or(0)));
        }
        wait_for_acknowledgement(count, bytes.size());
        if (proven_) return;
        unanswered_ = messages.size();
        if (!connection_.stays_silent(first_batch_probation)) {
            fail("the collector answered or closed the connection after the first batch, as a TLS port does with "
                 "plain syslog, and may have thrown it away: if the port takes TLS, use tls://");
        }
        proven_ = true;
        unanswered_ = 0;
        acknowledged(messages.size());
    }

    void close() noexcept override { connection_.close(); }
    bool connected() const override { return connection_.is_open(); }
    std::size_t unanswered() const override { return unanswered_; }

private:
    // Tells the caller how many whole messages lie within the first `bytes` acknowledged bytes.
    struct counter {
        const std::vector<std::size_t> &ends;
        const progress &acknowledged;
        std::size_t &left;  // the messages not acknowledged yet
        std::size_t told = 0;
        void tell(std::size_t bytes) {
            std::size_t whole = told;
            while (whole < ends.size() && ends[whole] <= bytes) ++whole;
            left = ends.size() - whole;
            if (whole > told) acknowledged(told = whole);
        }
    };

    // Waits until the collector's system has acknowledged all `total` bytes written, while it acknowledges more
    // at least every acknowledge_timeout. Ends early on a stop request (failing: the rest is not counted).
    void wait_for_acknowledgement(counter &count, std::size_t total) {
        auto pause = std::chrono::microseconds(50);
        auto last_progress = std::chrono::steady_clock::now();
        auto stop_seen = last_progress;  // a stop request leaves stop_grace for the acknowledgements on their way
        std::size_t waiting = total;
        for (;;) {
            const std::optional<std::size_t> left = connection_.unacknowledged();
            if (!left) {  // the system cannot tell: what it took counts, as the best that can be known
                count.tell(total);
                return;
            }
            count.tell(total - std::min(total, *left));
            if (*left == 0) return;
            // A collector that closed or reset the connection acknowledges nothing more.
            if (connection_.peer_gone()) fail("the collector closed the connection before acknowledging all");
            if (*left < waiting) {
                waiting = *left;
                last_progress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last_progress > acknowledge_timeout) {
                fail(std::to_string(*left) + " bytes sent are not acknowledged after " +
                     std::to_string(acknowledge_timeout.count()) + " s (the collector takes no more)");
            }
            if (!platform::stop_requested()) {
                stop_seen = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - stop_seen > stop_grace) {
                fail("stopped before the collector acknowledged what was sent");
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(20000));
        }
    }

    [[noreturn]] void fail(const std::string &why) {
        connection_.close();
        throw transport_error(where_.name() + ": " + why);
    }

    endpoint where_;
    tcp_connection connection_;
    std::size_t unanswered_ = 0;
    bool proven_ = false;  // the connection's first batch was taken without a word
};

}  // namespace

endpoint parse_endpoint(const std::string &url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
        throw std::invalid_argument("'" + url + "': expected relp://, tcp://, relps:// or tls://HOST:PORT");
    }
    endpoint where{url.substr(0, scheme_end), {}, {}, std::nullopt};
    std::string rest = url.substr(scheme_end + 3);
    std::size_t colon = rest.rfind(':');
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 != colon) colon = std::string::npos;
        else where.host = rest.substr(1, close - 1);
    } else if (colon != std::string::npos) {
        where.host = rest.substr(0, colon);
    }
    if (colon != std::string::npos) where.port = rest.substr(colon + 1);
    if (where.host.empty() || where.port.empty() || where.port.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("'" + url + "': expected " + where.scheme + "://HOST:PORT");
    }
    return where;
}

std::unique_ptr<transport> make_transport(const std::string &url, std::chrono::milliseconds answer_timeout,
                                          const platform::tls_options &tls) {
    endpoint where = parse_endpoint(url);
    if (where.scheme == "relps" || where.scheme == "tls") {
        if (const std::string refused = platform::tls_unsupported(tls); !refused.empty()) {
            throw std::invalid_argument("'" + url + "': " + refused);
        }
        where.tls = tls;
    }
    if (where.scheme == "relp" || where.scheme == "relps") return make_relp_transport(where, answer_timeout);
    if (where.scheme == "tcp" || where.scheme == "tls") return std::make_unique<tcp_syslog>(std::move(where));
    throw std::invalid_argument("'" + url + "': the transport is relp://, tcp://, relps:// or tls://");
}

void tcp_connection::fail(const std::string &why) {
    close();
    throw transport_error(peer_ + ": " + why);
}

void tcp_connection::connect(const std::string &host, const std::string &port, std::chrono::milliseconds timeout,
                             const std::optional<platform::tls_options> &tls) {
    peer_ = host + ":" + port;
    if (const std::string failure = socket_.connect(host, port, timeout); !failure.empty()) fail(failure);
    if (!tls) return;
    if (const std::string failure = socket_.start_tls(*tls, host, handshake_timeout); !failure.empty()) fail(failure);
}

void tcp_connection::write_all(const std::string &bytes, std::chrono::milliseconds timeout) {
    if (const std::string failure = socket_.send_all(bytes, timeout); !failure.empty()) fail(failure);
}

std::string tcp_connection::read_some(std::size_t limit, std::chrono::milliseconds timeout, bool stop_ends_wait) {
    using kind = platform::tcp_socket::received::kind;
    // A stop request interrupts the wait; what the peer has on its way is still waited for, up to the same
    // deadline, so that a stopping forwarder counts the answers to what it sent.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    platform::tcp_socket::received got{kind::timed_out, {}};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        got = socket_.receive(limit, std::max(left, std::chrono::milliseconds(0)));
        if (got.result != kind::timed_out || left <= std::chrono::milliseconds(0)) break;
        if (stop_ends_wait && platform::stop_requested()) fail("stopped");
    }
    switch (got.result) {
    case kind::bytes: return std::move(got.bytes_or_reason);
    case kind::timed_out: fail("no answer in time");
    case kind::closed: fail("the collector closed the connection");
    case kind::failed: break;
    }
    fail(got.bytes_or_reason);
}

std::string tcp_connection::read_available(std::size_t limit) {
    using kind = platform::tcp_socket::received::kind;
    platform::tcp_socket::received got = socket_.receive(limit, std::chrono::milliseconds(0));
    if (got.result == kind::timed_out) return {};
    if (got.result == kind::bytes) return std::move(got.bytes_or_reason);
    fail(got.result == kind::closed ? "the collector closed the connection" : got.bytes_or_reason);
}

bool tcp_connection::peer_gone() { return socket_.peer_gone(); }

bool tcp_connection::stays_silent(std::chrono::milliseconds time) {
    return socket_.receive(1, time).result == platform::tcp_socket::received::kind::timed_out;
}

}  // namespace zephlog::tools
