/*
 * Configures and runs a private rsyslogd in its own directory and reads back what it received. The
 * constructor empties the directory, picks two ports, writes rsyslog.conf with either the RELP and
 * TCP inputs or an include of the caller's configuration, adds an omfile action that writes
 * tab-separated fields, and then starts the daemon. received() parses that output file, while
 * start, stop, pause and resume act on the child's pid.
 */
#include "rsyslog_collector.h"

#include "loopback.h"
#include "process.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zephlog::test {
namespace {

// Fields separated by a tab, which rsyslog would escape inside a message.
constexpr char separator = '\t';

}  // namespace

rsyslog_collector::rsyslog_collector(std::string dir, const included_config &included) : dir_(std::move(dir)) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/work");
    // Both ports are chosen once, so start() after stop() reuses them and the URLs already handed
    // out stay valid.
    const std::vector<int> ports = free_loopback_ports(2);
    relp_port_ = ports[0];
    tcp_port_ = ports[1];
    std::ofstream config(dir_ + "/rsyslog.conf");
    config << "global(workDirectory=\"" << dir_ << "/work\" net.enableDNS=\"off\")\n";
    if (included) {
        std::ofstream(dir_ + "/included.conf") << included(relp_port_, tcp_port_);
        config << "include(file=\"" << dir_ << "/included.conf\")\n";
    } else {
        config << "module(load=\"imrelp\")\n"
               << "module(load=\"imtcp\")\n"
               << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << relp_port_ << "\")\n"
               << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << tcp_port_ << "\")\n";
    }
    // Each line holds eight fields in this order; received() splits on the tab and requires
    // exactly eight.
    config << "template(name=\"fields\" type=\"string\" string=\"%protocol-version%\\t%timereported:::date-rfc3339%\\t"
              "%syslogseverity%\\t%syslogfacility%\\t%msgid%\\t%app-name%\\t%hostname%\\t%msg%\\n\")\n"
           << "action(type=\"omfile\" file=\"" << dir_ << "/received.log\" template=\"fields\")\n";
    config.close();
    start();
}

rsyslog_collector::~rsyslog_collector() {
    // A SIGSTOPped daemon does not act on SIGTERM until it is continued, and waiting for it would
    // block, so a paused collector is continued first.
    if (pid_ > 0) kill(pid_, SIGCONT);
    stop();
}

void rsyslog_collector::start() {
    pid_ = test::start_command({RSYSLOGD, "-n", "-f", dir_ + "/rsyslog.conf", "-i", dir_ + "/rsyslogd.pid"},
                               dir_ + "/rsyslogd.out", dir_ + "/rsyslogd.err");
    // wait_until_listening sets pid_ to -1 when rsyslogd has exited, which makes stop() skip it.
    if (wait_until_listening(pid_, {relp_port_, tcp_port_})) return;
    stop();
    throw std::runtime_error("rsyslogd did not start: " + read_text(dir_ + "/rsyslogd.err"));
}

void rsyslog_collector::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    test::wait_for(pid_);
    pid_ = -1;
}

void rsyslog_collector::pause() { kill(pid_, SIGSTOP); }
void rsyslog_collector::resume() { kill(pid_, SIGCONT); }

std::vector<received_message> rsyslog_collector::received() const {
    std::vector<received_message> messages;
    std::string text = read_text(dir_ + "/received.log");
    // Only the text up to the last newline is parsed. For output "m1", newline, "m2", only the
    // first line is kept, and output without any newline parses as nothing.
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);  // a line being written
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, separator);) fields.push_back(field);
        if (fields.size() != 8) throw std::runtime_error("unexpected line from rsyslog: " + line);
        messages.push_back({fields[0], fields[1], std::stoi(fields[2]), std::stoi(fields[3]), fields[4], fields[5],
                            fields[6], fields[7]});
    }
    return messages;
}

bool rsyslog_collector::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Rereads and reparses the whole output file every 20 ms until enough lines are there.
    while (received().size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string documented_block(const std::string &path, const std::string &heading) {
    std::istringstream doc(read_text(path));
    std::string line, block;
    // Skips to the first line that starts with the heading, then to the opening fence, and
    // collects lines up to the closing fence. A missing heading or fence leaves the block empty,
    // which throws.
    while (std::getline(doc, line) && line.rfind(heading, 0) != 0) {}
    while (std::getline(doc, line) && line.rfind("```", 0) != 0) {}
    while (std::getline(doc, line) && line.rfind("```", 0) != 0) block += line + "\n";
    if (block.empty()) throw std::runtime_error("no block after '" + heading + "' in " + path);
    return block;
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + from + " in\n" + text);
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again: replacing "a" by "aa" in "aXa" gives "aaXaa".
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

}  // namespace zephlog::test
