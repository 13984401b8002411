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
#include <functional>
#include <iostream>
#include <span>
#include <vector>

namespace zephlog::tools {
namespace {

constexpr auto first_retry = std::chrono::milliseconds(250);
// Records acknowledged since the cursor file was last saved, at most: a crash sends at most these again, besides
// those in flight.
constexpr std::size_t save_every = 128;

// Sends messages until the collector has them, pausing between attempts: 0.25 s, doubled each time up to the cap,
// and short again after an attempt that moved on.
class delivery {
public:
    delivery(transport &link, double cap_seconds)
        : link_(link), cap_(std::max(first_retry, std::chrono::milliseconds(static_cast<long>(cap_seconds * 1000)))) {}

    // Sends `messages`; `counted(n)` is told whenever the collector has the first n, and `before_pause` before
    // each pause after a failed attempt. Returns false when a stop was requested before it had them all.
    bool deliver(std::span<const std::string> messages, const transport::progress &counted,
                 const std::function<void()> &before_pause) {
        std::size_t done = 0;
        auto pause = first_retry;
        while (done < messages.size()) {
            if (platform::stop_requested()) return false;
            const std::size_t before = done;
            try {
                link_.open();
                link_.send(messages.subspan(before), [&](std::size_t n) {
                    done = before + n;
                    counted(done);
                });
                if (failing_) std::cerr << "zephlog forward: the collector takes messages again" << std::endl;
                failing_ = false;
                return true;
            } catch (const transport_error &e) {
                link_.close();
                if (platform::stop_requested()) return false;  // the signal cut the wait for an answer short
                if (done > before) pause = first_retry;
                std::cerr << "zephlog forward: " << e.what() << "; trying again in "
                          << std::chrono::duration<double>(pause).count() << " s" << std::endl;
                failing_ = true;
            }
            before_pause();
            if (!platform::sleep_unless_stopped(pause)) return false;
            pause = std::min(pause * 2, cap_);
        }
        return true;
    }

private:
    transport &link_;
    std::chrono::milliseconds cap_;
    bool failing_ = false;
};

// Sends one batch: the loss notice first when there is one, then the records. The place moves past each record
// the collector has; the cursor file is saved every save_every records, before a pause after a failure, and at the
// end of the batch or a stop.
bool forward_batch(const record_feed::batch &batch, const forward_options &options, delivery &sender,
                   record_feed &feed) {
    std::vector<std::string> messages;
    if (batch.lost) {
        const std::string notice = describe(*batch.lost, options.file);
        std::cerr << "zephlog forward: " << notice << std::endl;
        messages.push_back(syslog_notice(notice, std::time(nullptr), options.syslog));
    }
    const std::size_t first_record = messages.size();
    for (const kept_record &entry : batch.records) messages.push_back(format_syslog(entry, options.syslog));
    std::size_t saved_at = first_record;  // the messages the collector had at the last save
    const bool sent = sender.deliver(messages, [&](std::size_t n) {
        if (n <= first_record) return;
        feed.handed_on(batch.records[n - first_record - 1]);
        if (n - saved_at >= save_every) {
            feed.save();
            saved_at = n;
        }
    }, [&] { feed.save(); });
    feed.save();
    return sent;
}

forward_options forwarding;
std::string forward_facility;

}  // namespace

int forward(const forward_options &options) {
    platform::catch_stop_signals();
    const std::unique_ptr<transport> link = make_transport(options.to);
    delivery sender(*link, options.retry_cap);
    record_feed feed(options.file, options.cursor_file);
    platform::change_watch watch(options.file);
    do {
        if (!forward_batch(feed.next(), options, sender, feed)) break;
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
                          "Cursor file: start after the record it names; saved after each batch the collector has");
    subcommand.add_flag("--once", forwarding.once, "Send what is there, then exit");
    subcommand.add_option("--retry-cap", forwarding.retry_cap,
                          "Longest pause between attempts to reach the collector, in seconds")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    add_syslog_options(subcommand, forward_facility, forwarding.syslog);
}

int run_forward(const CLI::App &) {
    read_facility(forward_facility, forwarding.syslog);
    return forward(forwarding);
}
}  // namespace zephlog::tools

