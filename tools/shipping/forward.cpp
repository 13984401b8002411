#include "shipping/forward.h"

#include "command.h"
#include "reading/reading_options.h"

#include "reading/cursor.h"
#include "reading/feed.h"
#include "shipping/transport.h"

#include "platform/tool_services.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>

namespace zephlog::tools {
namespace {

constexpr auto first_retry = std::chrono::milliseconds(250);
// Sends `message` until the collector has it, pausing between attempts: 0.25 s, doubled each time up to the cap.
// Returns false when a stop was requested first.
class delivery {
public:
    delivery(transport &link, double cap_seconds)
        : link_(link), cap_(std::max(first_retry, std::chrono::milliseconds(static_cast<long>(cap_seconds * 1000)))) {}

    bool deliver(const std::string &message) {
        auto pause = first_retry;
        for (;;) {
            if (platform::stop_requested()) return false;
            try {
                link_.open();
                link_.send(message);
                if (failing_) std::cerr << "zephlog forward: the collector takes messages again" << std::endl;
                failing_ = false;
                return true;
            } catch (const transport_error &e) {
                link_.close();
                if (platform::stop_requested()) return false;  // the signal cut the wait for an answer short
                std::cerr << "zephlog forward: " << e.what() << "; trying again in "
                          << std::chrono::duration<double>(pause).count() << " s" << std::endl;
                failing_ = true;
            }
            if (!platform::sleep_unless_stopped(pause)) return false;
            pause = std::min(pause * 2, cap_);
        }
    }

private:
    transport &link_;
    std::chrono::milliseconds cap_;
    bool failing_ = false;
};

forward_options forwarding;
std::string forward_facility;
std::string catalog_path;

}  // namespace

int forward(const forward_options &options) {
    platform::catch_stop_signals();
    const std::unique_ptr<transport> link = make_transport(options.to);
    delivery sender(*link, options.retry_cap);
    record_feed feed(options.file, options.cursor_file);
    platform::change_watch watch(options.file);
    do {
        const record_feed::batch batch = feed.next();
        if (batch.lost) {
            const std::string notice = describe(*batch.lost, options.file);
            std::cerr << "zephlog forward: " << notice << std::endl;
            if (!sender.deliver(syslog_notice(notice, std::time(nullptr), options.syslog))) break;
        }
        for (const kept_record &entry : batch.records) {
            if (!sender.deliver(format_syslog(entry, options.syslog, options.catalog.get()))) break;
            feed.handed_on(entry);
        }
    } while (!options.once && !platform::stop_requested() && watch.wait());
    link->close();
    return 0;
}

void add_forward_options(CLI::App &subcommand) {
    add_file_argument(subcommand, forwarding.file);
    subcommand.add_option("--to", forwarding.to, "The collector: relp://HOST:PORT (acknowledged) or tcp://HOST:PORT")
        ->required()
        ->check([](const std::string &url) {
            try {
                make_transport(url);
                return std::string();
            } catch (const std::invalid_argument &e) {
                return std::string(e.what());
            }
        });
    subcommand.add_option("--cursor-file", forwarding.cursor_file,
                          "Cursor file: start after the record it names; saved after each record the collector has");
    subcommand.add_flag("--once", forwarding.once, "Send what is there, then exit");
    subcommand.add_option("--retry-cap", forwarding.retry_cap,
                          "Longest pause between attempts to reach the collector, in seconds")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    add_syslog_options(subcommand, forward_facility, forwarding.syslog);
    add_catalog_option(subcommand, catalog_path);
}

int run_forward(const CLI::App &) {
    read_facility(forward_facility, forwarding.syslog);
    forwarding.catalog = load_catalog(catalog_path);
    return forward(forwarding);
}
}  // namespace zephlog::tools

