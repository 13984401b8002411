// Sending syslog messages to a collector: RELP, which acknowledges each message, or plain TCP syslog.
#pragma once

#include "platform/tcp_socket.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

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
    // Sends one message; returns once the collector has it (RELP: acknowledged; TCP: written to the connection).
    // Throws transport_error; the connection is closed then, and the message may or may not have arrived.
    virtual void send(const std::string &message) = 0;
    // Ends the connection politely where the protocol has a way; never throws.
    virtual void close() noexcept = 0;
    virtual bool connected() const = 0;
};

// "relp://HOST:PORT" or "tcp://HOST:PORT". Throws std::invalid_argument for anything else.
std::unique_ptr<transport> make_transport(const std::string &url);

// A TCP connection with deadlines, shared by the transports: the system's socket (platform/tcp_socket.h), whose
// failures it reports as transport_error naming the collector, closing the connection first.
class tcp_connection {
public:
    void connect(const std::string &host, const std::string &port, std::chrono::milliseconds timeout);
    void write_all(const std::string &bytes, std::chrono::milliseconds timeout);
    // Some bytes, at most `limit`; throws transport_error on timeout, error or a connection closed by the peer.
    std::string read_some(std::size_t limit, std::chrono::milliseconds timeout);
    // True when the peer has closed its side or the connection failed (checked without waiting).
    bool peer_gone();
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
};
endpoint parse_endpoint(const std::string &url);

std::unique_ptr<transport> make_relp_transport(const endpoint &where);

}  // namespace zephlog::tools
