// TCP connections on POSIX systems: a non-blocking socket, so that connecting, sending and receiving all keep a
// deadline with poll().
#include "platform/tcp_socket.h"

#include "platform/tls_session.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h>  // SIOCOUTQ
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zephlog::platform {
namespace {

std::string error_text(int error) { return std::strerror(error); }

// Waits for `events` on `fd` until `timeout`; false on timeout. A signal ends the wait early (false), so that a
// stop request is seen at once: the stop signals are caught without SA_RESTART.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd watched{fd, events, 0};
    return poll(&watched, 1, static_cast<int>(timeout.count())) > 0;
}

// Connects `fd` to `address` within `timeout`; an empty string once connected, otherwise the reason.
std::string connect_within(int fd, const addrinfo &address, std::chrono::milliseconds timeout) {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) return error_text(errno);
    if (!wait_for(fd, POLLOUT, timeout)) return "no connection within " + std::to_string(timeout.count()) + " ms";
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    return error == 0 ? std::string() : error_text(error);
}

}  // namespace

std::string tcp_socket::connect(const std::string &host, const std::string &port, std::chrono::milliseconds timeout) {
    close();
    addrinfo hints{};  // family 0: IPv4 and IPv6 alike
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        return gai_strerror(error);
    }
    std::string failure = "no address";
    for (const addrinfo *address = found; address != nullptr; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                address->ai_protocol);
        if (fd < 0) {
            failure = error_text(errno);
            continue;
        }
        failure = connect_within(fd, *address, timeout);
        if (failure.empty()) {
            // Each write goes out at once: the forwarder writes whole frames and waits for their answers, which
            // Nagle's algorithm would hold back until the previous segment's acknowledgement.
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            handle_ = static_cast<std::uintptr_t>(fd);
            break;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    return failure;
}

std::string tcp_socket::start_tls(const tls_options &options, const std::string &host,
                                  std::chrono::milliseconds timeout) {
    try {
        tls_ = new tls_session(handle_, options, host, timeout);
        return {};
    } catch (const std::runtime_error &e) {
        close();
        return e.what();
    }
}

std::string tcp_socket::send_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    if (tls_) return tls_->send_all(bytes, timeout);
    const int fd = static_cast<int>(handle_);
    for (std::size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL: a collector that went away gives EPIPE here instead of SIGPIPE ending the process.
        const ssize_t written = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, timeout)) return "cannot send (timeout or stop)";
        } else if (written < 0 && errno != EINTR) {
            return error_text(errno);
        }
    }
    return {};
}

tcp_socket::received tcp_socket::receive(std::size_t limit, std::chrono::milliseconds timeout) {
    const int fd = static_cast<int>(handle_);
#if defined(TCP_QUICKACK)
    // What arrived is acknowledged at once, not up to 40 ms later: a collector answers in several small writes,
    // and its system holds each one back until the one before is acknowledged (Nagle's algorithm). A delayed
    // acknowledgement would stall every batch's last answers. The system clears the option now and then, so it
    // is set again before each wait.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
    if (tls_) return tls_->receive(limit, timeout);
    if (!wait_for(fd, POLLIN, timeout)) return {received::kind::timed_out, {}};
    // Kept from call to call: a new buffer of `limit` bytes, zero-filled at each receive, cost more than the
    // answer it took.
    thread_local std::vector<char> buffer;
    if (buffer.size() < limit) buffer.resize(limit);
    const ssize_t got = ::recv(fd, buffer.data(), limit, 0);
    if (got == 0) return {received::kind::closed, {}};
    if (got < 0) return {received::kind::failed, error_text(errno)};
    return {received::kind::bytes, std::string(buffer.data(), static_cast<std::size_t>(got))};
}

bool tcp_socket::peer_gone() {
    if (!is_open()) return true;
    if (tls_) return tls_->peer_gone();
    char byte;
    const ssize_t got = ::recv(static_cast<int>(handle_), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::optional<std::size_t> tcp_socket::unacknowledged() {
#if defined(SIOCOUTQ)
    int queued = 0;
    if (is_open() && ioctl(static_cast<int>(handle_), SIOCOUTQ, &queued) == 0 && queued >= 0) {
        if (tls_ && queued > 0) return static_cast<std::size_t>(queued) + tls_session::max_record;
        return static_cast<std::size_t>(queued);
    }
#endif
    return {};
}

void tcp_socket::close() noexcept {
    if (tls_) tls_->shut_down();
    delete tls_;
    tls_ = nullptr;
    if (is_open()) ::close(static_cast<int>(handle_));
    handle_ = closed_handle;
}

}  // namespace zephlog::platform
