/*
 * Forwards stored records as syslog messages to a collector. forward builds a transport, a
 * delivery that retries with growing pauses, a record feed and a change watch; forward_batches
 * then takes batches from the feed, delivers each message and tells the feed of each record the
 * collector has, waiting on the watch between looks. A stop request, or with --once the end of the
 * first look, ends the loop, and with --once a collector failing past the patience ends it with
 * status 1. The options live in namespace state that add_forward_options fills and run_forward
 * reads.
 */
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
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace zephlog::tools {
namespace {

constexpr auto first_retry = std::chrono::milliseconds(250);
// Truncates toward zero: 1.5 s gives 1500 ms, 0.0004 s gives 0 ms.
std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// A collector that could not be reached in the time given (forward --once); what() says why.
struct gave_up : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sends `message` until the collector has it, pausing between attempts: 0.25 s, doubled each time up to the cap.
// Returns false when a stop was requested first; throws gave_up when `patience` is over first.
class delivery {
public:
    // The cap is never below first_retry: --retry-cap 0.1 gives 100 ms, raised to 250 ms.
    delivery(transport &link, double cap_seconds, std::optional<std::chrono::milliseconds> patience)
        : link_(link), cap_(std::max(first_retry, milliseconds(cap_seconds))), patience_(patience) {}

    bool deliver(const std::string &message) {
        auto pause = first_retry;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (platform::stop_requested()) return false;
            try {
                link_.open();
                link_.send(message);
                // The recovery notice appears only after a failure was reported, so a collector
                // that never fails prints nothing.
                if (failing_) std::cerr << "zephlog forward: the collector takes messages again" << std::endl;
                failing_ = false;
                return true;
            } catch (const transport_error &e) {
                // Closed on failure so that the next open() connects afresh.
                link_.close();
                if (platform::stop_requested()) return false;  // the signal cut the wait for an answer short
                const auto waited = std::chrono::steady_clock::now() - start;
                // It gives up as soon as the coming pause would pass the patience, not after
                // sleeping past it: with a patience of 5000 ms, 4000 ms waited and a pause of 2000
                // ms, it throws now.
                if (patience_ && waited + pause > *patience_) {
                    char seconds[32];
                    std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(waited).count());
                    throw gave_up(std::string("gave up after ") + seconds + " s: " + e.what());
                }
                std::cerr << "zephlog forward: " << e.what() << "; trying again in "
                          << std::chrono::duration<double>(pause).count() << " s" << std::endl;
                failing_ = true;
            }
            // A stop during the pause ends the delivery as unsent.
            if (!platform::sleep_unless_stopped(pause)) return false;
            // With a 1 s cap the pauses are 250, 500, 1000, 1000 ms and so on.
            pause = std::min(pause * 2, cap_);
        }
    }

private:
    transport &link_;
    std::chrono::milliseconds cap_;
    std::optional<std::chrono::milliseconds> patience_;
    bool failing_ = false;
};

// Sends each batch of the feed, look after look, until a stop (or, with --once, after the first look).
void forward_batches(const forward_options &options, record_feed &feed, platform::change_watch &watch, delivery &sender) {
    do {
        const record_feed::batch batch = feed.next();
        // The notice of lost records is sent ahead of the batch's records, and a stop while
        // sending it ends the whole loop.
        if (batch.lost) {
            const std::string notice = describe(*batch.lost, options.file);
            std::cerr << "zephlog forward: " << notice << std::endl;
            if (!sender.deliver(syslog_notice(notice, std::time(nullptr), options.syslog))) break;
        }
        for (const kept_record &entry : batch.records) {
            // A false delivery means a stop: this break leaves only the loop over records, and the
            // records after it are neither sent nor handed on.
            if (!sender.deliver(format_syslog(entry, options.syslog, options.catalog.get()))) break;
            // The feed hears of a record only after the collector has it.
            feed.handed_on(entry);
        }
    } while (!options.once && !platform::stop_requested() && watch.wait());
}

// Filled by CLI11 while the command line is parsed; run_forward turns the facility and catalog
// path into forwarding's fields.
forward_options forwarding;
std::string forward_facility;
std::string catalog_path;

}  // namespace

int forward(const forward_options &options) {
    platform::catch_stop_signals();
    const std::unique_ptr<transport> link = make_transport(options.to);
    std::optional<std::chrono::milliseconds> patience;
    // Patience exists only with --once: --timeout when set, else --retry-cap, so 30 s gives 30000
    // ms.
    if (options.once) patience = milliseconds(options.timeout > 0 ? options.timeout : options.retry_cap);
    delivery sender(*link, options.retry_cap, patience);
    record_feed feed(options.file, options.cursor_file);
    platform::change_watch watch(options.file);
    try {
        forward_batches(options, feed, watch, sender);
    } catch (const gave_up &e) {
        link->close();
        std::cerr << "zephlog forward: " << e.what() << std::endl;
        return 1;
    }
    link->close();
    return 0;
}

void add_forwarding_options(CLI::App &command, forward_options &options) {
    add_file_argument(command, options.file);
    command.add_option("--to", options.to, "The collector: relp://HOST:PORT (acknowledged) or tcp://HOST:PORT")
        ->required()
        ->check([](const std::string &url) {
            try {
                // The URL is checked by building a transport from it; CLI11 takes the empty string
                // as valid and any other string as the error message.
                make_transport(url);
                return std::string();
            } catch (const std::invalid_argument &e) {
                return std::string(e.what());
            }
        });
    command.add_option("--cursor-file", options.cursor_file,
                       "Cursor file: start after the record it names; saved after each record the collector has");
}

void add_forward_options(CLI::App &subcommand) {
    add_forwarding_options(subcommand, forwarding);
    subcommand.add_flag("--once", forwarding.once,
                        "Send what is there, then exit; a collector still failing after --timeout (or --retry-cap) "
                        "seconds ends it with status 1");
    subcommand.add_option("--timeout", forwarding.timeout,
                          "With --once: how long to keep trying a collector that fails, in seconds (default: "
                          "--retry-cap)")
        ->check(CLI::PositiveNumber);
    subcommand.add_option("--retry-cap", forwarding.retry_cap,
                          "Longest pause between attempts to reach the collector, in seconds")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    add_syslog_options(subcommand, forward_facility, forwarding.syslog);
    add_catalog_option(subcommand, catalog_path);
    subcommand.footer(file_footer(false));
}

int run_forward(const CLI::App &) {
    read_facility(forward_facility, forwarding.syslog);
    forwarding.catalog = load_catalog(catalog_path);
    return forward(forwarding);
}
}  // namespace zephlog::tools

