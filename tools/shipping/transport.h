// Sending syslog messages to a collector: RELP, which acknowledges each message, or plain TCP syslog.
#pragma once

#include "platform/tcp_socket.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zephlog::tools {

// The collector cannot be reached, refused a message, or went away; what() says which.
class transport_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class transport {
public:
    virtual ~transport() = default;
    // Connects when not connected. Throws transport_error.
    virtual void open() = 0;
    // Sends `messages` in order and returns once the collector has them all: RELP, its "200" to each; TCP, its
    // system's acknowledgement of every byte. `acknowledged(n)` is told whenever the collector is known to have
    // the first n of them (n only grows). Throws transport_error; the connection is closed then, and the messages
    // after those acknowledged may or may not have arrived.
    using progress = std::function<void(std::size_t)>;
    virtual void send(std::span<const std::string> messages, const progress &acknowledged) = 0;
    // Ends the connection politely where the protocol has a way; never throws.
    virtual void close() noexcept = 0;
    virtual bool connected() const = 0;
    // The messages the last send() put on the connection that the collector was not known to have when it ended:
    // their fate is unknown, and they are sent again.
    virtual std::size_t unanswered() const { return 0; }
};

// "relp://HOST:PORT" or "tcp://HOST:PORT", or the same over TLS, checked as `tls` says: "relps://HOST:PORT" and
// "tls://HOST:PORT". Throws std::invalid_argument for anything else, and for TLS options this build cannot honour
// (platform::tls_unsupported). A RELP collector may take `answer_timeout` over one whole answer; a session whose
// answer takes longer is closed and tried again.
std::unique_ptr<transport> make_transport(const std::string &url, std::chrono::milliseconds answer_timeout,
                                          const platform::tls_options &tls = {});

// A collector's transport with the URL that names it in messages.
struct named_transport {
    std::string name;
    std::unique_ptr<transport> link;
};

// Sends over the first of `links` that takes messages, and on to the next after `failover_after` of failure on
// the one used; back to the first after `failback` away from it, once it takes a connection. One link is
// returned as it is.
std::unique_ptr<transport> make_failover(std::vector<named_transport> links, std::chrono::milliseconds failover_after,
                                         std::chrono::milliseconds failback);

// How long, after a stop request, a transport still waits for what the collector has on its way.
inline constexpr auto stop_grace = std::chrono::milliseconds(2000);

// The longest a TLS handshake may take: a collector that stalls in it, or a plain port that waits for a syslog
// message that never comes, has the connection closed and tried again after that long.
inline constexpr auto handshake_timeout = std::chrono::seconds(10);

// A TCP connection with deadlines, shared by the transports: the system's socket (platform/tcp_socket.h), whose
// failures it reports as transport_error naming the collector, closing the connection first.
class tcp_connection {
public:
    // Over TLS when `tls` is given, the handshake within handshake_timeout.
    void connect(const std::string &host, const std::string &port, std::chrono::milliseconds timeout,
                 const std::optional<platform::tls_options> &tls = std::nullopt);
    void write_all(const std::string &bytes, std::chrono::milliseconds timeout);
    // Some bytes, at most `limit`, waiting at most `timeout` for them, a stop request or not (the bytes on their
    // way are still taken), unless `stop_ends_wait`: for an answer that acknowledges no message, which a stopping
    // forwarder has no reason to wait for. Throws transport_error on timeout, error, a stop that ends the wait or a
    // connection closed by the peer.
    std::string read_some(std::size_t limit, std::chrono::milliseconds timeout, bool stop_ends_wait = false);
    // The bytes that are here, at most `limit`, without waiting: empty when none are. Throws transport_error on
    // an error or a connection closed by the peer.
    std::string read_available(std::size_t limit);
    // True when the peer has closed its side or the connection failed (checked without waiting).
    bool peer_gone();
    // True when the peer sends nothing and keeps the connection for `time`.
    bool stays_silent(std::chrono::milliseconds time);
    // The bytes written that the peer's system has not acknowledged; nothing where the system cannot tell.
    std::optional<std::size_t> unacknowledged() { return socket_.unacknowledged(); }
    void close() noexcept { socket_.close(); }
    bool is_open() const { return socket_.is_open(); }

private:
    [[noreturn]] void fail(const std::string &why);

    platform::tcp_socket socket_;
    std::string peer_;
};

// Splits "scheme://HOST:PORT" (HOST may be [v6]); throws std::invalid_argument.
struct endpoint {
    std::string scheme, host, port;
    std::optional<platform::tls_options> tls;  // for relps:// and tls://
    std::string name() const { return scheme + "://" + host + ":" + port; }
};
endpoint parse_endpoint(const std::string &url);

std::unique_ptr<transport> make_relp_transport(const endpoint &where, std::chrono::milliseconds answer_timeout);

}  // namespace zephlog::tools
