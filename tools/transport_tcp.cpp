// The TCP connection both transports use, the choice of transport by URL, and plain TCP syslog with
// octet-counting framing (RFC 6587): "LENGTH SP MESSAGE". The collector sends nothing back, so a message counts as
// delivered once the kernel took it: messages in flight when the collector dies are lost.
#include "transport.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zephlog::tools {
namespace {

constexpr auto connect_timeout = std::chrono::seconds(5);
constexpr auto write_timeout = std::chrono::seconds(10);

// Reads errno when it is called, so it must run before any other call that could change errno.
std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

// Waits for `events` on `socket` until `timeout`; false on timeout. A signal ends the wait early (false), so
// that a stop request is seen at once.
bool wait_for(int socket, short events, std::chrono::milliseconds timeout) {
    // poll returns 0 on a timeout and -1 on an error or an interrupting signal, and both give
    // false. The caller cannot tell these cases apart.
    pollfd watched{socket, events, 0};
    const int ready = poll(&watched, 1, static_cast<int>(timeout.count()));
    return ready > 0;
}

// A failed send or open leaves the connection closed, so connected() turns false and the caller
// must call open again before it sends more.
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
        // The length is message.size(), which counts bytes, so "héllo" in UTF-8 goes out as "6
        // héllo". A throw from write_all closes the connection and may leave part of the frame on
        // the wire.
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
    // rfind takes the last colon, so the port follows it even in an IPv6 literal. In "[::1]:514"
    // the colon is at 5 and the ']' is at 4, so the host becomes "::1" and the port "514".
    std::size_t colon = rest.rfind(':');
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        // In "[::1]" with no port, the last colon is inside the brackets (at 3, ']' at 4). The
        // colon is dropped, the port stays empty and the check below throws.
        if (close == std::string::npos || close + 1 != colon) colon = std::string::npos;
        else where.host = rest.substr(1, close - 1);
    } else if (colon != std::string::npos) {
        where.host = rest.substr(0, colon);
    }
    if (colon != std::string::npos) where.port = rest.substr(colon + 1);
    // Refuses a missing host or port, and any port with a non-digit, such as "host:" or "host:-1".
    // The port's range is not checked, so "host:99999" passes.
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

void tcp_connection::connect(const std::string &host, const std::string &port, std::chrono::milliseconds timeout) {
    // Drops any earlier socket, so the loop below, which runs while socket_ is negative, tries the
    // addresses again.
    close();
    peer_ = host + ":" + port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        throw transport_error(peer_ + ": " + gai_strerror(error));
    }
    // Holds the failure of the last address tried. It stays "no address" if no address gave a
    // socket.
    std::string failure = peer_ + ": no address";
    for (addrinfo *address = found; address != nullptr && socket_ < 0; address = address->ai_next) {
        const int s = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                               address->ai_protocol);
        if (s < 0) continue;
        // A non-blocking connect usually returns EINPROGRESS. The outcome is known only once the
        // socket turns writable, and then SO_ERROR gives 0 or the error, such as a refusal.
        if (::connect(s, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
            failure = system_error(peer_);
        } else if (!wait_for(s, POLLOUT, timeout)) {
            failure = peer_ + ": no connection within " + std::to_string(timeout.count()) + " ms";
        } else {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                socket_ = s;
                break;
            }
            errno = error;
            failure = system_error(peer_);
        }
        ::close(s);
    }
    freeaddrinfo(found);
    // Example: if the host resolves to a refusing IPv6 address and then an accepting IPv4 one,
    // socket_ comes from the second. If both fail, the IPv4 error is thrown.
    if (socket_ < 0) throw transport_error(failure);
}

void tcp_connection::write_all(const std::string &bytes, std::chrono::milliseconds timeout) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        // With MSG_NOSIGNAL, a write to a closed peer returns EPIPE instead of raising SIGPIPE,
        // which ends the process by default.
        const ssize_t written = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each wait gets the whole timeout again, so a collector that takes a little at a time
            // can hold this call longer than timeout in total.
            if (!wait_for(socket_, POLLOUT, timeout)) {
                close();
                throw transport_error(peer_ + ": cannot send (timeout or stop)");
            }
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            const std::string why = system_error(peer_);
            close();
            throw transport_error(why);
        }
    }
}

std::string tcp_connection::read_some(std::size_t limit, std::chrono::milliseconds timeout) {
    if (!wait_for(socket_, POLLIN, timeout)) {
        close();
        throw transport_error(peer_ + ": no answer (timeout or stop)");
    }
    std::string bytes(limit, '\0');
    // Takes only what has arrived, up to limit bytes, so an answer may come in several pieces that
    // the caller must join. A result of 0 means the collector closed its side.
    const ssize_t got = ::recv(socket_, bytes.data(), limit, 0);
    if (got <= 0) {
        const std::string why = got == 0 ? peer_ + ": the collector closed the connection" : system_error(peer_);
        close();
        throw transport_error(why);
    }
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

bool tcp_connection::peer_gone() {
    if (socket_ < 0) return true;
    char byte;
    // Peeks without blocking and without taking data. A result of 0 is an orderly close, EAGAIN
    // means the connection is open with nothing to read, and a waiting byte also counts as open.
    const ssize_t got = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void tcp_connection::close() noexcept {
    // It can be called repeatedly, because -1 marks the closed state that connect and peer_gone
    // test.
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

}  // namespace zephlog::tools
