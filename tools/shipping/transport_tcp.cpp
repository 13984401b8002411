// The TCP connection both transports use, the choice of transport by URL, and plain TCP syslog with
// octet-counting framing (RFC 6587): "LENGTH SP MESSAGE". The collector sends nothing back, so a message counts as
// delivered once the kernel took it: messages in flight when the collector dies are lost.
#include "shipping/transport.h"

namespace zephlog::tools {
namespace {

constexpr auto connect_timeout = std::chrono::seconds(5);
constexpr auto write_timeout = std::chrono::seconds(10);

class tcp_syslog : public transport {
public:
    explicit tcp_syslog(endpoint where) : where_(std::move(where)) {}

    void open() override {
        if (!connection_.is_open()) connection_.connect(where_.host, where_.port, connect_timeout);
    }
    void send(const std::string &message) override {
        // The collector closing its side shows only on reading; without this the first message after it would
        // go into a dead connection and be lost.
        if (connection_.peer_gone()) {
            connection_.close();
            throw transport_error("tcp://" + where_.host + ":" + where_.port + ": the collector closed the connection");
        }
        connection_.write_all(std::to_string(message.size()) + " " + message, write_timeout);
    }
    void close() noexcept override { connection_.close(); }
    bool connected() const override { return connection_.is_open(); }

private:
    endpoint where_;
    tcp_connection connection_;
};

}  // namespace

endpoint parse_endpoint(const std::string &url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) throw std::invalid_argument("'" + url + "': expected relp://HOST:PORT or tcp://HOST:PORT");
    endpoint where{url.substr(0, scheme_end), {}, {}};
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

std::unique_ptr<transport> make_transport(const std::string &url) {
    endpoint where = parse_endpoint(url);
    if (where.scheme == "relp") return make_relp_transport(where);
    if (where.scheme == "tcp") return std::make_unique<tcp_syslog>(std::move(where));
    throw std::invalid_argument("'" + url + "': the transport is relp:// or tcp://");
}

void tcp_connection::fail(const std::string &why) {
    close();
    throw transport_error(peer_ + ": " + why);
}

void tcp_connection::connect(const std::string &host, const std::string &port, std::chrono::milliseconds timeout) {
    peer_ = host + ":" + port;
    if (const std::string failure = socket_.connect(host, port, timeout); !failure.empty()) fail(failure);
}

void tcp_connection::write_all(const std::string &bytes, std::chrono::milliseconds timeout) {
    if (const std::string failure = socket_.send_all(bytes, timeout); !failure.empty()) fail(failure);
}

std::string tcp_connection::read_some(std::size_t limit, std::chrono::milliseconds timeout) {
    using kind = platform::tcp_socket::received::kind;
    platform::tcp_socket::received got = socket_.receive(limit, timeout);
    switch (got.result) {
    case kind::bytes: return std::move(got.bytes_or_reason);
    case kind::timed_out: fail("no answer (timeout or stop)");
    case kind::closed: fail("the collector closed the connection");
    case kind::failed: break;
    }
    fail(got.bytes_or_reason);
}

bool tcp_connection::peer_gone() { return socket_.peer_gone(); }

}  // namespace zephlog::tools
