// A TCP connection with deadlines, for the zephlog command's transports: the system's sockets (BSD sockets on
// POSIX, Winsock on Windows) behind one interface, so that the protocols above it stay the same on every system.
// posix/ and win/ implement it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephlog::platform {

// What a TLS session checks of the collector and shows of itself.
struct tls_options {
    std::string ca_file;      // the certificates trusted; empty: the system's store
    std::string cert_file;    // a client certificate (with its chain) for collectors that ask for one
    std::string key_file;     // its private key
    std::string server_name;  // the name the collector's certificate must carry; empty: the host connected to
    std::string fingerprint;  // the SHA-256 of the collector's certificate (hex, colons allowed), checked instead
                              // of the chain and name
};

// Why this build cannot start TLS with `options`, or an empty string: the Windows build sends no client
// certificate yet.
std::string tls_unsupported(const tls_options &options);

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

    // Starts TLS (1.2 or later) on the connected socket, the handshake done within `timeout`. The collector is
    // verified: its certificate chain against the trusted certificates and its name (options.server_name, or
    // `host`), or, with a fingerprint, its certificate by that. Returns an empty string once the session is up,
    // otherwise the reason, naming the cause where it is known; the socket is closed then. From then on sending,
    // receiving and peer_gone() go through the session.
    std::string start_tls(const tls_options &options, const std::string &host, std::chrono::milliseconds timeout);

    // How many of the bytes sent the peer's system has not acknowledged yet: on Linux the socket's whole send
    // queue, those not sent yet and those sent but not acknowledged (SIOCOUTQ); on Windows the bytes in flight
    // of SIO_TCP_INFO (Windows 10 1703 and later), which leaves out what Winsock still buffers unsent. Nothing
    // where the system cannot tell. Over TLS, in bytes of the text before encryption: at most the encrypted
    // bytes not acknowledged and one whole TLS record more (the peer reads nothing of a record it has in part).
    std::optional<std::size_t> unacknowledged();

    void close() noexcept;
    bool is_open() const { return handle_ != closed_handle; }

private:
    // The system's socket: a descriptor on POSIX, a SOCKET on Windows. Both systems' "no socket" (-1,
    // INVALID_SOCKET) is all ones.
    static constexpr std::uintptr_t closed_handle = ~std::uintptr_t{0};
    std::uintptr_t handle_ = closed_handle;
    class tls_session *tls_ = nullptr;  // the TLS session over the socket, once started (tls_session.h)
};

}  // namespace zephlog::platform
