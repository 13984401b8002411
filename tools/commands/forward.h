// `zephlog forward`: follows the log file and sends each record to a collector as an RFC 5424 message.
#pragma once

#include "output/syslog.h"
#include "platform/tcp_socket.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zephlog::tools {

struct forward_options {
    std::string file;
    std::vector<std::string> to;  // the collectors, relp://, tcp://, relps:// or tls://HOST:PORT, first preferred
    platform::tls_options tls;  // for relps:// and tls://
    std::string cursor_file;  // empty: the place is kept in memory only
    bool once = false;        // send what is there, then exit
    double retry_cap = 30;    // seconds: the longest pause between attempts to reach the collector
    double timeout = 0;       // seconds: with `once`, how long to try a collector that fails (0: retry_cap)
    double answer_timeout = 90;  // seconds: the longest a RELP collector may take over one whole answer
    double failover_after = 60;  // seconds a collector may fail, taking nothing, before the next one is used
    double failback = 300;       // seconds away from the first collector before it is tried again
    std::size_t buffer = 100000;  // records read and not yet acknowledged, at most
    double cursor_interval = 1;   // seconds: the cursor file is saved at most this often while the place moves
    syslog_settings syslog;
    std::shared_ptr<const number_catalog> catalog = nullptr;  // names each message's APP-NAME; none: zephlog
};

// Adds FILE, --to, the TLS options and --cursor-file to `command`: what the forwarder and the Windows service that runs it share.
void add_forwarding_options(CLI::App &command, forward_options &options);

// Runs until SIGTERM or SIGINT (or, with `once`, until what was there is sent). A collector that is down or
// refuses is tried again with a growing pause, capped at `retry_cap`; with `once` only for `timeout` (or
// `retry_cap`) seconds, after which it gives up with status 1 and the reason, so that cron jobs do not pile up; the
// cursor moves only past records the collector has. A cursor that cannot be saved any more holds it back until it
// can. A stop waits for the answers to what was sent (up to `answer_timeout`); with some still missing it ends with
// status 1. Returns the exit status; throws for a log file that cannot be read or a cursor that cannot be taken.
int forward(const forward_options &options);

}  // namespace zephlog::tools
