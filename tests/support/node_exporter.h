// A real Prometheus node exporter of the test's own: only its textfile collector, reading a directory of the
// build tree, on 127.0.0.1 at a free port. It never touches the machine's own exporter service or its directory,
// and it is stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>

namespace zephlog::test {

class node_exporter {
public:
    // Starts the exporter on `textfile_dir`; its own output goes to files in `log_dir`. Returns once it answers.
    node_exporter(const std::string &textfile_dir, const std::string &log_dir);
    ~node_exporter();
    node_exporter(const node_exporter &) = delete;
    node_exporter &operator=(const node_exporter &) = delete;

    // What a Prometheus server would scrape: the text of /metrics.
    std::string scrape() const;

private:
    void stop();  // SIGTERM to its pid, and waits for it

    int port_ = 0;
    pid_t pid_ = -1;
    std::string log_dir_;
};

}  // namespace zephlog::test
