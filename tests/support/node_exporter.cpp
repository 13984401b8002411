#include "node_exporter.h"

#include "loopback.h"
#include "process.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zephlog::test {

node_exporter::node_exporter(const std::string &textfile_dir, const std::string &log_dir) : log_dir_(log_dir) {
    port_ = free_loopback_ports(1).front();
    pid_ = start_command({NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
                          "--collector.textfile.directory=" + textfile_dir, "--web.disable-exporter-metrics",
                          "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
                         log_dir + "/node-exporter.out", log_dir + "/node-exporter.err");
    for (int tries = 0; tries < 200; ++tries) {
        if (accepts(port_)) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;  // it ended by itself
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
