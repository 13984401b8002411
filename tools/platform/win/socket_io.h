// The Winsock calls of tcp_socket.cpp that the TLS session (win/tls_session.cpp) makes too, on the same
// non-blocking socket: the waits with their deadline and stop check, and the plain send.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <string>
#include <string_view>

namespace zephlog::platform {

enum class readiness { readable, writable };

// Waits until `s` is readable or writable, or has failed, until `timeout`; false on timeout or a stop request.
bool wait_for(SOCKET s, readiness wanted, std::chrono::milliseconds timeout);

// Sends all of `bytes` as they are, waiting at most `timeout` whenever the system takes no more. An empty string
// once the system has them all, otherwise the reason.
std::string send_plain(SOCKET s, std::string_view bytes, std::chrono::milliseconds timeout);

std::string last_socket_error();

}  // namespace zephlog::platform
