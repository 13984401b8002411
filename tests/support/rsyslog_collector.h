// A real rsyslogd of the test's own, as the collector `zephlog forward` sends to: imrelp and imtcp on 127.0.0.1
// at free ports, and omfile writing one line per message with the fields rsyslog parsed from it. Its
// configuration, pid file, work directory and output all live in a directory of the build tree; it never reads
// or touches the machine's own rsyslog configuration or files, and it is stopped by its pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zephlog::test {

// One message as rsyslog parsed it.
struct received_message {
    std::string protocol_version;  // "1" when rsyslog parsed the message as RFC 5424
    std::string time;  // TIMESTAMP as RFC 3339, with the offset the message had
    int severity = -1;
    int facility = -1;
    std::string msgid, app_name, hostname, msg;
};

class rsyslog_collector {
public:
    // A configuration file of its own for the RELP and TCP inputs at the given ports, which the collector
    // includes from its main configuration in place of its own inputs; the main configuration's action (the
    // fields, for received()) stays, as a machine's other actions do.
    using included_config = std::function<std::string(int relp_port, int tcp_port)>;

    // Prepares `dir` (emptied first) and starts rsyslogd there.
    explicit rsyslog_collector(std::string dir, const included_config &included = {});
    ~rsyslog_collector();
    rsyslog_collector(const rsyslog_collector &) = delete;
    rsyslog_collector &operator=(const rsyslog_collector &) = delete;

    void start();  // on the same ports as before; returns once both inputs take connections
    void stop();   // SIGTERM to its pid, and waits for it
    void pause();  // SIGSTOP: connections stay open, nothing is answered
    void resume();

    std::string relp_url() const { return "relp://127.0.0.1:" + std::to_string(relp_port_); }
    std::string tcp_url() const { return "tcp://127.0.0.1:" + std::to_string(tcp_port_); }
    const std::string &dir() const { return dir_; }

    std::vector<received_message> received() const;
    // Waits until at least `count` messages were written out; false after `timeout`.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    std::string dir_;
    int relp_port_ = 0;
    int tcp_port_ = 0;
    pid_t pid_ = -1;
};

// The fenced block after the heading that starts with `heading` in the Markdown file `path`: a collector
// configuration of the docs, for a test to run as it stands there.
std::string documented_block(const std::string &path, const std::string &heading);

// `text` with every `from` replaced by `to`; throws std::runtime_error when `text` holds none.
std::string replaced(std::string text, const std::string &from, const std::string &to);

}  // namespace zephlog::test
