/*
 * Runs a node exporter child with only its textfile collector on a free loopback port and scrapes
 * /metrics over HTTP. The object owns the child's pid and ends the child on destruction.
 */
#include "node_exporter.h"

#include "loopback.h"
#include "process.h"

#include <signal.h>

#include <stdexcept>

namespace zephlog::test {

node_exporter::node_exporter(const std::string &textfile_dir, const std::string &log_dir) : log_dir_(log_dir) {
    port_ = free_loopback_ports(1).front();
    pid_ = start_command({NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
                          "--collector.textfile.directory=" + textfile_dir, "--web.disable-exporter-metrics",
                          "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
                         log_dir + "/node-exporter.out", log_dir + "/node-exporter.err");
    if (wait_until_listening(pid_, {port_})) return;
    // A destructor does not run when a constructor throws, so the child is stopped here. If the
    // child already exited, wait_until_listening set pid_ to -1 and stop() does nothing.
    stop();
    throw std::runtime_error("the node exporter did not start: " + read_text(log_dir + "/node-exporter.err"));
}

node_exporter::~node_exporter() { stop(); }

void node_exporter::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    wait_for(pid_);
    pid_ = -1;
}

std::string node_exporter::scrape() const { return http_get(port_, "/metrics"); }

}  // namespace zephlog::test
