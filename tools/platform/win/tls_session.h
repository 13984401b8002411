// A TLS client session over a connected non-blocking socket, with SChannel (SSPI): what tcp_socket does once
// start_tls() succeeded. The collector is verified here after the handshake (SChannel's own check is off), so
// that --tls-ca and --tls-fingerprint mean what they mean on POSIX. Each call keeps a deadline with select(), as
// the socket's own calls do.
#pragma once

#include "platform/tcp_socket.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zephlog::platform {

class tls_session {
public:
    // Runs the handshake on `socket` (a SOCKET) and verifies the peer. Throws std::runtime_error with the reason.
    tls_session(std::uintptr_t socket, const tls_options &options, const std::string &host,
                std::chrono::milliseconds timeout);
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
    enum class outcome { progress, more, closed };
    void negotiate(clock::time_point deadline, std::chrono::milliseconds timeout, bool first);
    tcp_socket::received read_more(clock::time_point deadline);
    outcome decrypt();

    struct handles;
    std::unique_ptr<handles> handles_;
    std::uintptr_t socket_;
    std::wstring name_;     // the name the collector's certificate must carry
    std::string incoming_;  // bytes received and not decrypted yet
    std::string text_;      // text decrypted and not handed out yet
};

}  // namespace zephlog::platform
