// A TLS client session over a connected non-blocking socket, with OpenSSL: what tcp_socket does once start_tls()
// succeeded. Each call keeps a deadline with poll(), as the socket's own calls do.
#pragma once

#include "platform/tcp_socket.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace zephlog::platform {

class tls_session {
public:
    // Runs the handshake on `fd` and verifies the peer. Throws std::runtime_error with the reason.
    tls_session(int fd, const tls_options &options, const std::string &host, std::chrono::milliseconds timeout);
    ~tls_session();
    tls_session(const tls_session &) = delete;
    tls_session &operator=(const tls_session &) = delete;

    std::string send_all(std::string_view bytes, std::chrono::milliseconds timeout);
    tcp_socket::received receive(std::size_t limit, std::chrono::milliseconds timeout);
    bool peer_gone();
    // Sends close_notify if the socket takes it at once; never waits.
    void shut_down() noexcept;

    // The most text one TLS record holds.
    static constexpr std::size_t max_record = 16384;

private:
    using clock = std::chrono::steady_clock;
    void load_files(const tls_options &options);
    void handshake(const std::string &name, clock::time_point deadline, std::chrono::milliseconds timeout);
    void await_verdict(clock::time_point handshake_deadline);
    void check_fingerprint(const std::string &expected);

    struct handles;
    std::unique_ptr<handles> handles_;
    int fd_;
};

}  // namespace zephlog::platform
