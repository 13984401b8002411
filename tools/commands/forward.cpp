#include "commands/forward.h"

#include "commands/command.h"
#include "commands/reading_options.h"

#include "reading/cursor.h"
#include "reading/feed.h"
#include "commands/follow.h"
#include "shipping/transport.h"

#include "platform/tool_services.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace zephlog::tools {
namespace {

constexpr auto first_retry = std::chrono::milliseconds(250);
// Records acknowledged since the cursor file was last saved, at most: a crash sends at most these again, besides
// those in flight.
constexpr std::size_t save_every = 128;

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// A collector that could not be reached in the time given (forward --once); what() says why.
struct gave_up : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sends messages until the collector has them, pausing between attempts: 0.25 s, doubled each time up to the cap,
// and short again after an attempt that moved on. With `patience`, a collector that takes nothing for that long
// makes it give up.
class delivery {
public:
    delivery(transport &link, double cap_seconds, std::optional<std::chrono::milliseconds> patience)
        : link_(link), cap_(std::max(first_retry, milliseconds(cap_seconds))), patience_(patience) {}

    // Sends `messages`; `counted(n)` is told whenever the collector has the first n, and `before_pause` before
    // each pause after a failed attempt. Returns false when a stop was requested before it had them all; throws
    // gave_up when the patience is over first (after `before_pause`, so that what the collector has is kept).
    bool deliver(std::span<const std::string> messages, const transport::progress &counted,
                 const std::function<void()> &before_pause) {
        std::size_t done = 0;
        auto pause = first_retry;
        auto since = std::chrono::steady_clock::now();  // the last progress
        while (done < messages.size()) {
            if (platform::stop_requested()) return false;
            const std::size_t before = done;
            std::string failure;
            try {
                link_.open();
                link_.send(messages.subspan(before), [&](std::size_t n) {
                    done = before + n;
                    counted(done);
                });
                if (failing_) std::cerr << "zephlog forward: the collector takes messages again" << std::endl;
                failing_ = false;
                unanswered_ = 0;
                return true;
            } catch (const transport_error &e) {
                unanswered_ = link_.unanswered();
                link_.close();
                if (platform::stop_requested()) return false;  // stopped before the answers came
                failure = e.what();
            }
            if (done > before) {
                pause = first_retry;
                since = std::chrono::steady_clock::now();
            }
            before_pause();
            give_up_if_out_of_patience(since, pause, failure);
            std::cerr << "zephlog forward: " << failure << "; trying again in "
                      << std::chrono::duration<double>(pause).count() << " s" << std::endl;
            failing_ = true;
            if (!platform::sleep_unless_stopped(pause)) return false;
            pause = std::min(pause * 2, cap_);
        }
        return true;
    }

    // The messages sent that had no answer when the last attempt ended.
    std::size_t unanswered() const { return unanswered_; }

private:
    void give_up_if_out_of_patience(std::chrono::steady_clock::time_point since, std::chrono::milliseconds pause,
                                    const std::string &failure) const {
        const auto waited = std::chrono::steady_clock::now() - since;
        if (!patience_ || waited + pause <= *patience_) return;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(waited).count());
        throw gave_up(std::string("gave up after ") + seconds + " s: " + failure);
    }

    transport &link_;
    std::chrono::milliseconds cap_;
    std::optional<std::chrono::milliseconds> patience_;
    bool failing_ = false;
    std::size_t unanswered_ = 0;
};

// Saves the place in the cursor file. A save that fails (a full disk) holds the forwarder back: nothing more is
// sent until a save succeeds, tried again with a pause that doubles up to the cap, and the cause is told once.
// Exiting instead would have a restarted forwarder send the same records again and again. False when a stop came
// first.
class cursor_keeper {
public:
    cursor_keeper(record_feed &feed, double cap_seconds)
        : feed_(feed), cap_(std::max(first_retry, milliseconds(cap_seconds))) {}

    bool save() {
        auto pause = first_retry;
        for (bool told = false;; pause = std::min(pause * 2, cap_)) {
            try {
                feed_.save();
                if (told) std::cerr << "zephlog forward: the cursor file is saved again; going on" << std::endl;
                return true;
            } catch (const std::runtime_error &e) {
                if (!told) {
                    std::cerr << "zephlog forward: " << e.what()
                              << "; nothing more is sent until the cursor file can be saved" << std::endl;
                }
                told = true;
            }
            if (!platform::sleep_unless_stopped(pause)) return false;
        }
    }

private:
    record_feed &feed_;
    std::chrono::milliseconds cap_;
};

// Sends one batch: notices first (kept records that cannot be read, named as `show` names them, and a loss), then
// the records. The place moves past each record the collector has; the cursor file is saved every save_every
// records, before a pause after a failure, and at the end of the batch or a stop.
bool forward_batch(const record_feed::batch &batch, const forward_options &options, delivery &sender,
                   record_feed &feed, cursor_keeper &keeper, unreadable_report &unreadable) {
    std::vector<std::string> notices = unreadable.tell(feed.path(), batch.unreadable);
    for (std::string &notice : notices) notice += ": this kept record cannot be read and is not sent";
    if (batch.lost) {
        notices.push_back(describe(*batch.lost, options.file));
        std::cerr << "zephlog forward: " << notices.back() << std::endl;
    }
    std::vector<std::string> messages;
    for (const std::string &notice : notices) {
        messages.push_back(syslog_notice(notice, std::time(nullptr), options.syslog));
    }
    const std::size_t first_record = messages.size();
    for (const kept_record &entry : batch.records) messages.push_back(format_syslog(entry, options.syslog, options.catalog.get()));
    std::size_t saved_at = first_record;  // the messages the collector had at the last save
    const bool sent = sender.deliver(messages, [&](std::size_t n) {
        if (n <= first_record) return;
        feed.handed_on(batch.records[n - first_record - 1]);
        if (n - saved_at >= save_every) {
            keeper.save();
            saved_at = n;
        }
    }, [&] { keeper.save(); });
    return keeper.save() && sent;
}

// The collector is always verified: by its chain and name, or by --tls-fingerprint; nothing turns that off.
void add_tls_options(CLI::App &command, platform::tls_options &tls) {
    command.add_option("--tls-ca", tls.ca_file,
                       "TLS: the CA certificates (PEM) the collector's certificate must chain to (default: the "
                       "system's)")
        ->check(CLI::ExistingFile);
    CLI::Option *cert = command.add_option("--tls-cert", tls.cert_file,
                                           "TLS: a client certificate (PEM, with its chain) for a collector that "
                                           "asks for one")
                              ->check(CLI::ExistingFile);
    CLI::Option *key = command.add_option("--tls-key", tls.key_file, "TLS: the client certificate's private key (PEM)")
                           ->check(CLI::ExistingFile);
    cert->needs(key);
    key->needs(cert);
    command.add_option("--tls-server-name", tls.server_name,
                       "TLS: the name the collector's certificate must carry (default: the HOST of --to)");
    command.add_option("--tls-fingerprint", tls.fingerprint,
                       "TLS: the SHA-256 fingerprint of the collector's certificate (hex, colons allowed), checked "
                       "instead of the CA and name")
        ->check([](const std::string &given) {
            std::string hex;
            for (char c : given) {
                if (c != ':') hex += c;
            }
            return hex.size() == 64 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos
                       ? std::string()
                       : std::string("expected 64 hex digits (32 bytes), colons allowed");
        });
}

// TLS options without a TLS collector would leave the operator believing the messages encrypted.
void check_tls_applies(const forward_options &options) {
    const platform::tls_options &tls = options.tls;
    if (tls.ca_file.empty() && tls.cert_file.empty() && tls.server_name.empty() && tls.fingerprint.empty()) return;
    for (const std::string &url : options.to) {
        if (url.rfind("relps://", 0) == 0 || url.rfind("tls://", 0) == 0) return;
    }
    throw usage_error("the --tls options apply to relps:// and tls:// only, and no --to is one: relp:// and tcp:// "
                      "send in clear text");
}

forward_options forwarding;
std::string forward_facility;
std::string catalog_path;

}  // namespace

int forward(const forward_options &options) {
    check_tls_applies(options);
    platform::catch_stop_signals();
    platform::catch_reload_signal();
    std::vector<named_transport> collectors;
    for (const std::string &url : options.to) {
        collectors.push_back({url, make_transport(url, milliseconds(options.answer_timeout), options.tls)});
    }
    const std::unique_ptr<transport> link =
        make_failover(std::move(collectors), milliseconds(options.failover_after), milliseconds(options.failback));
    std::optional<std::chrono::milliseconds> patience;
    if (options.once) patience = milliseconds(options.timeout > 0 ? options.timeout : options.retry_cap);
    delivery sender(*link, options.retry_cap, patience);
    record_feed feed(options.file, options.cursor_file);
    cursor_keeper keeper(feed, options.retry_cap);
    platform::change_watch watch(options.file);
    unreadable_report unreadable;
    try {
        do {
            // The certificate, key and CA files are read as each connection starts: after a SIGHUP (a rotation)
            // the session is closed between batches, and the next one reads them again. The place is kept.
            if (platform::take_reload_request() && link->connected()) {
                std::cerr << "zephlog forward: SIGHUP: a new session, which reads the TLS files again" << std::endl;
                link->close();
            }
            if (!forward_batch(feed.next(), options, sender, feed, keeper, unreadable)) break;
        } while (!options.once && !platform::stop_requested() && watch.wait());
    } catch (const gave_up &e) {
        link->close();
        std::cerr << "zephlog forward: " << e.what() << std::endl;
        return 1;
    }
    link->close();
    if (sender.unanswered() > 0) {
        std::cerr << "zephlog forward: stopped with " << sender.unanswered()
                  << " message(s) sent that the collector did not acknowledge; they are sent again at the next start"
                  << std::endl;
        return 1;
    }
    return unreadable.status();
}

void add_forwarding_options(CLI::App &command, forward_options &options) {
    add_file_argument(command, options.file);
    command.add_option("--to", options.to,
                       "The collector: relp://HOST:PORT (acknowledged) or tcp://HOST:PORT, both in clear text, or "
                       "the same over TLS: relps://HOST:PORT or tls://HOST:PORT. Given more than once: the first "
                       "that takes records is used (see --failover-after, --failback)")
        ->required()
        ->allow_extra_args(false)  // one URL each time: `--to URL FILE` leaves FILE alone
        ->check([](const std::string &url) {
            try {
                make_transport(url, std::chrono::seconds(1));
                return std::string();
            } catch (const std::invalid_argument &e) {
                return std::string(e.what());
            }
        });
    add_tls_options(command, options.tls);
    command.add_option("--cursor-file", options.cursor_file,
                       "Cursor file: start after the record it names; saved after each batch the collector has");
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
    subcommand.add_option("--answer-timeout", forwarding.answer_timeout,
                          "RELP: how long the collector may take over one whole answer, in seconds; then the "
                          "session is closed and tried again, and a stop waits that long for the answers due")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    subcommand.add_option("--failover-after", forwarding.failover_after,
                          "With more than one --to: how long a collector may fail, taking nothing, before the "
                          "next is used, in seconds")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    subcommand.add_option("--failback", forwarding.failback,
                          "With more than one --to: how long after leaving the first collector it is tried again, "
                          "in seconds")
        ->capture_default_str()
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

