// TCP connections on Windows, with Winsock: a non-blocking socket (ioctlsocket FIONBIO), so that connecting,
// sending and receiving all keep a deadline with select().
#include "platform/tcp_socket.h"

#include "platform/tool_services.h"
#include "platform/win/error_text.h"
#include "platform/win/socket_io.h"
#include "platform/tls_session.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>  // IOC_VENDOR

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace zephlog::platform {
namespace {

// Winsock serves a process only after WSAStartup. Started once, on first use, and left to the end of the
// process, when the system releases it.
std::string start_winsock() {
    static const int error = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return error == 0 ? std::string() : error_text(static_cast<unsigned long>(error));
}

SOCKET as_socket(std::uintptr_t handle) { return static_cast<SOCKET>(handle); }

constexpr auto stop_check = std::chrono::milliseconds(50);

// At most what one call of send() or recv() takes, whose lengths are int.
int call_length(std::size_t length) { return static_cast<int>(std::min<std::size_t>(length, INT_MAX)); }

}  // namespace

std::string last_socket_error() { return error_text(static_cast<unsigned long>(WSAGetLastError())); }

// A console event (Ctrl-C, the console closing) is handled on a thread of its own and cannot cut select() short,
// so the wait goes in short rounds and ends early (false) on a stop request. A connect that failed shows as a
// failure: true, and SO_ERROR says why.
bool wait_for(SOCKET s, readiness wanted, std::chrono::milliseconds timeout) {
    auto waited = std::chrono::milliseconds(0);
    do {  // once at least: a timeout of 0 asks without waiting
        if (stop_requested()) return false;
        // Filled by hand rather than with FD_SET: one socket, and no casts from the macro.
        fd_set ready{};
        ready.fd_count = 1;
        ready.fd_array[0] = s;
        fd_set failed = ready;
        const auto round = std::min(stop_check, timeout - waited);
        timeval limit{0, static_cast<long>(round.count() * 1000)};
        const int count = select(0, wanted == readiness::readable ? &ready : nullptr,
                                 wanted == readiness::writable ? &ready : nullptr, &failed, &limit);
        if (count == SOCKET_ERROR) return false;
        if (count > 0) return true;
        waited += stop_check;
    } while (waited < timeout);
    return false;
}

std::string send_plain(SOCKET s, std::string_view bytes, std::chrono::milliseconds timeout) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        // Windows has no SIGPIPE: a collector that went away gives an error here, as MSG_NOSIGNAL does on POSIX.
        const int written = ::send(s, bytes.data() + sent, call_length(bytes.size() - sent), 0);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!wait_for(s, readiness::writable, timeout)) return "cannot send (timeout or stop)";
        } else {
            return last_socket_error();
        }
    }
    return {};
}

namespace {

// Connects `s` to `address` within `timeout`; an empty string once connected, otherwise the reason.
std::string connect_within(SOCKET s, const addrinfo &address, std::chrono::milliseconds timeout) {
    u_long non_blocking = 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return last_socket_error();
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        return last_socket_error();
    }
    if (!wait_for(s, readiness::writable, timeout)) {
        return "no connection within " + std::to_string(timeout.count()) + " ms";
    }
    int error = 0;
    int length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0) {
        error = WSAGetLastError();
    }
    return error == 0 ? std::string() : error_text(static_cast<unsigned long>(error));
}

// SIO_TCP_INFO and its answer of version 0, as Windows 10 1703 brought them: mstcpip.h shows them only to
// programs built for that version, and the command runs on older systems too, where the call fails.
constexpr DWORD sio_tcp_info = _WSAIORW(IOC_VENDOR, 39);
struct tcp_info_v0 {
    int State;  // TCPSTATE, an enumeration
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs;
    ULONG MinRttUs;
    ULONG BytesInFlight;
    ULONG Cwnd;
    ULONG SndWnd;
    ULONG RcvWnd;
    ULONG RcvBuf;
    ULONG64 BytesOut;
    ULONG64 BytesIn;
    ULONG BytesReordered;
    ULONG BytesRetrans;
    ULONG FastRetrans;
    ULONG DupAcksIn;
    ULONG TimeoutEpisodes;
    UCHAR SynRetrans;
};

}  // namespace

std::string tcp_socket::connect(const std::string &host, const std::string &port, std::chrono::milliseconds timeout) {
    close();
    if (std::string failure = start_winsock(); !failure.empty()) return failure;
    addrinfo hints{};  // family 0: IPv4 and IPv6 alike
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        return error_text(static_cast<unsigned long>(error));
    }
    std::string failure = "no address";
    for (const addrinfo *address = found; address != nullptr; address = address->ai_next) {
        const SOCKET s = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (s == INVALID_SOCKET) {
            failure = last_socket_error();
            continue;
        }
        failure = connect_within(s, *address, timeout);
        if (failure.empty()) {
            handle_ = static_cast<std::uintptr_t>(s);
            break;
        }
        closesocket(s);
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
    return send_plain(as_socket(handle_), bytes, timeout);
}

tcp_socket::received tcp_socket::receive(std::size_t limit, std::chrono::milliseconds timeout) {
    if (tls_) return tls_->receive(limit, timeout);
    const SOCKET s = as_socket(handle_);
    if (!wait_for(s, readiness::readable, timeout)) return {received::kind::timed_out, {}};
    std::string bytes(limit, '\0');
    const int got = ::recv(s, bytes.data(), call_length(limit), 0);
    if (got == 0) return {received::kind::closed, {}};
    if (got < 0) return {received::kind::failed, last_socket_error()};
    bytes.resize(static_cast<std::size_t>(got));
    return {received::kind::bytes, std::move(bytes)};
}

bool tcp_socket::peer_gone() {
    if (!is_open()) return true;
    if (tls_) return tls_->peer_gone();
    char byte;
    // The socket does not block, so an empty queue gives WSAEWOULDBLOCK at once.
    const int got = ::recv(as_socket(handle_), &byte, 1, MSG_PEEK);
    return got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

std::optional<std::size_t> tcp_socket::unacknowledged() {
    if (!is_open()) return {};
    DWORD version = 0;
    tcp_info_v0 info{};
    DWORD returned = 0;
    if (WSAIoctl(as_socket(handle_), sio_tcp_info, &version, sizeof version, &info, sizeof info, &returned, nullptr,
                 nullptr) != 0) {
        return {};  // before Windows 10 1703, or a system (Wine) without it
    }
    if (tls_ && info.BytesInFlight > 0) return static_cast<std::size_t>(info.BytesInFlight) + tls_session::max_record;
    return static_cast<std::size_t>(info.BytesInFlight);
}

void tcp_socket::close() noexcept {
    if (tls_) tls_->shut_down();
    delete tls_;
    tls_ = nullptr;
    if (is_open()) closesocket(as_socket(handle_));
    handle_ = closed_handle;
}

}  // namespace zephlog::platform
