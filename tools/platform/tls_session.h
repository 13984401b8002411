// A TLS client session over a connected non-blocking socket: what tcp_socket does once start_tls() succeeded.
// posix/tls_session.cpp implements it with OpenSSL, win/tls_session.cpp with SChannel (SSPI); each keeps its
// handles and buffers in a state of its own. Each call keeps a deadline, as the socket's own calls do.
#pragma once

#include "platform/tcp_socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zephlog::platform {

class tls_session {
public:
    // Runs the handshake on `socket` (a descriptor on POSIX, a SOCKET on Windows) within `timeout` and verifies
    // the peer as tcp_socket::start_tls() says. Throws std::runtime_error with the reason.
    tls_session(std::uintptr_t socket, const tls_options &options, const std::string &host,
                std::chrono::milliseconds timeout);
    ~tls_session();
    tls_session(const tls_session &) = delete;
    tls_session &operator=(const tls_session &) = delete;

    // As tcp_socket's calls of the same names, through the session.
    std::string send_all(std::string_view bytes, std::chrono::milliseconds timeout);
    tcp_socket::received receive(std::size_t limit, std::chrono::milliseconds timeout);
    bool peer_gone();
    // Sends close_notify if the socket takes it at once; never waits.
    void shut_down() noexcept;

    // The most text one TLS record holds.
    static constexpr std::size_t max_record = 16384;

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace zephlog::platform
