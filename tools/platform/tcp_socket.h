// A TCP connection with deadlines, for the zephlog command's transports: the system's sockets (BSD sockets on
// POSIX, Winsock on Windows) behind one interface, so that the protocols above it stay the same on every system.
// posix/ and win/ implement it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zephlog::platform {

class tcp_socket {
public:
    tcp_socket() = default;
    ~tcp_socket() { close(); }
    tcp_socket(const tcp_socket &) = delete;
    tcp_socket &operator=(const tcp_socket &) = delete;

    // Connects to `host`:`port`, trying each address the resolver gives until one takes the connection within
    // `timeout`. Returns an empty string once connected, otherwise the reason (the last address's).
    std::string connect(const std::string &host, const std::string &port, std::chrono::milliseconds timeout);

    // Sends all of `bytes`, waiting at most `timeout` whenever the system takes no more. Returns an empty string
    // once the system has them all, otherwise the reason; a stop request (platform::stop_requested) ends a wait
    // early and fails the send.
    std::string send_all(std::string_view bytes, std::chrono::milliseconds timeout);

    // What a receive gave: some bytes, nothing within the time (or a stop request), the peer's end of the
    // connection, or a failure with its reason.
    struct received {
        enum class kind { bytes, timed_out, closed, failed } result;
        std::string bytes_or_reason;
    };
    // Receives at most `limit` bytes, waiting at most `timeout` for the first.
    received receive(std::size_t limit, std::chrono::milliseconds timeout);

    // True when the peer has closed its side or the connection failed, checked without waiting.
    bool peer_gone();

    void close() noexcept;
    bool is_open() const { return handle_ != closed_handle; }

private:
    // The system's socket: a descriptor on POSIX, a SOCKET on Windows. Both systems' "no socket" (-1,
    // INVALID_SOCKET) is all ones.
    static constexpr std::uintptr_t closed_handle = ~std::uintptr_t{0};
    std::uintptr_t handle_ = closed_handle;
};

}  // namespace zephlog::platform
