#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zephlog::test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A socket connected to 127.0.0.1 at `port`; -1 when nothing takes the connection.
int connected(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (s >= 0 && connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) return s;
    if (s >= 0) close(s);
    return -1;
}

}  // namespace

std::vector<int> free_loopback_ports(std::size_t count) {
    std::vector<int> ports, sockets;
    for (std::size_t i = 0; i < count; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        // Every socket stays bound until all the ports are chosen, so the kernel cannot hand out
        // the same port twice; on any failure all of them are closed before the throw.
        if (s >= 0) sockets.push_back(s);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            for (int held : sockets) close(held);
            throw std::runtime_error("no free port on 127.0.0.1");
        }
        ports.push_back(ntohs(address.sin_port));
    }
    // Closing releases the ports, so another process may take one before the server binds it.
    for (int s : sockets) close(s);
    return ports;
}

bool accepts(int port) {
    const int s = connected(port);
    if (s >= 0) close(s);
    return s >= 0;
}

bool wait_until_listening(pid_t &server, const std::vector<int> &ports) {
    // 200 tries 50 ms apart give about 10 seconds. A child that exits meanwhile is reaped here,
    // and -1 tells the caller not to stop it again.
    for (int tries = 0; tries < 200; ++tries) {
        if (std::all_of(ports.begin(), ports.end(), accepts)) return true;
        int status = 0;
        if (waitpid(server, &status, WNOHANG) == server) {
            server = -1;  // it ended by itself
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string http_get(int port, const std::string &path) {
    const int s = connected(port);
    if (s < 0) throw std::runtime_error("nothing answers on 127.0.0.1:" + std::to_string(port));
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string response;
    bool sent = send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    char buffer[4096];
    // With HTTP/1.0 the server closes the connection after the body, so reading until recv returns
    // 0 collects the whole response.
    for (ssize_t got; sent && (got = recv(s, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(got));
    close(s);
    const std::size_t body = response.find("\r\n\r\n");
    // In "HTTP/1.1 200 OK" the space before the status code sits at index 8, right after the
    // 8-character version.
    if (response.rfind("HTTP/1.", 0) != 0 || response.find(" 200 ") != 8 || body == std::string::npos) {
        throw std::runtime_error("GET " + path + " on port " + std::to_string(port) + " answered: " +
                                 response.substr(0, response.find('\n')));
    }
    return response.substr(body + 4);
}

}  // namespace zephlog::test
