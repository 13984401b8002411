// Local servers of the tests' own (rsyslogd, the node exporter) listen on 127.0.0.1 at ports that were free when
// the test chose them; these helpers choose the ports, wait for a server to take connections, and fetch a page.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zephlog::test {

// `count` different ports that were free a moment ago on 127.0.0.1 (all held while they are chosen).
std::vector<int> free_loopback_ports(std::size_t count);

// Whether something takes TCP connections on 127.0.0.1 at `port`.
bool accepts(int port);

// Waits until `server`, a child of this process, takes connections on every one of `ports`. False when it ended
// first (`server` is then -1) or when it does not within 10 seconds.
bool wait_until_listening(pid_t &server, const std::vector<int> &ports);

// The body of http://127.0.0.1:port/path, fetched with HTTP/1.0. Throws std::runtime_error when the server cannot be
// reached or does not answer 200.
std::string http_get(int port, const std::string &path);

}  // namespace zephlog::test
