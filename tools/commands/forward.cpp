#include "commands/forward.h"

#include "commands/command.h"
#include "commands/reading_options.h"

#include "reading/cursor.h"
#include "reading/feed.h"
#include "reading/record_queue.h"
#include "commands/follow.h"
#include "commands/forward_reader.h"
#include "shipping/transport.h"

#include "platform/tool_services.h"
#include "store/format.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace zephlog::tools {
namespace {

constexpr auto first_retry = std::chrono::milliseconds(250);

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
                if (failing_) std::cerr << "zephlog: forward: the collector takes messages again" << std::endl;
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
            std::cerr << "zephlog: forward: " << failure << "; trying again in "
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

// Saves the place the collector has reached in the cursor file, on a thread of its own, so that the sending never
// waits for the disk: as soon as the place moves, and at most once every `interval` while it keeps moving, unless
// half a ring went to the collector since the last save: the saved record must still be in the ring when a crash
// comes, or the next start could not find it and would report the ring's entries as lost and send them again. Also
// before a pause after a failed attempt (save_now) and at the end (finish). A save that fails (a full disk) holds
// the forwarder back: nothing more is sent until a save succeeds, tried again with a pause that doubles up to the
// cap, and the cause is told once. Exiting instead would have a restarted forwarder send the same records again
// and again.
class cursor_keeper {
public:
    static constexpr std::size_t save_every = store::slot_count / 2;

    cursor_keeper(record_feed &feed, double cap_seconds, double interval_seconds)
        : feed_(feed), cap_(std::max(first_retry, milliseconds(cap_seconds))),
          interval_(milliseconds(interval_seconds)), thread_([this] { keep(); }) {}
    ~cursor_keeper() { end_thread(); }
    cursor_keeper(const cursor_keeper &) = delete;
    cursor_keeper &operator=(const cursor_keeper &) = delete;

    // The collector has the record at `at` and every one before it: `count` more messages than before.
    void reached(const cursor &at, std::size_t count) {
        const std::lock_guard lock(mutex_);
        // The keeper waits for the first move after a save, then for the interval or save_every messages: only
        // those wake it, not every answer of the collector.
        const bool first_move = reached_ == taken_;
        reached_ = at;
        unsaved_ += count;
        if (first_move || unsaved_ >= save_every) moved_.notify_one();
    }

    // Waits while the saves fail; false when a stop came first.
    bool wait_while_failing() {
        std::unique_lock lock(mutex_);
        while (failing_ && !platform::stop_requested()) moved_.wait_for(lock, std::chrono::milliseconds(50));
        return !platform::stop_requested();
    }

    // Saves the place now, on the caller's thread (trying again until it is saved, or a stop). False when it is not.
    bool save_now() { return save(); }

    // Ends the thread and saves the last place. False when it is not saved.
    bool finish() {
        end_thread();
        return save();
    }

private:
    void keep() {
        std::unique_lock lock(mutex_);
        auto saved_at = std::chrono::steady_clock::now() - interval_;
        for (;;) {
            moved_.wait(lock, [&] { return done_ || reached_ != taken_; });
            moved_.wait_until(lock, saved_at + interval_, [&] { return done_ || unsaved_ >= save_every; });
            if (done_) return;
            lock.unlock();
            save();
            saved_at = std::chrono::steady_clock::now();
            lock.lock();
        }
    }

    bool save() {
        const std::lock_guard one_at_a_time(saving_);
        auto pause = first_retry;
        for (bool told = false;; pause = std::min(pause * 2, cap_)) {
            try {
                if (const std::optional<cursor> at = take()) feed_.save(*at);
                if (told) std::cerr << "zephlog: forward: the cursor file is saved again; going on" << std::endl;
                set_failing(false);
                return true;
            } catch (const std::runtime_error &e) {
                if (!told) {
                    std::cerr << "zephlog: forward: " << e.what()
                              << "; nothing more is sent until the cursor file can be saved" << std::endl;
                }
                told = true;
                set_failing(true);
            }
            if (!platform::sleep_unless_stopped(pause)) return false;
        }
    }

    std::optional<cursor> take() {
        const std::lock_guard lock(mutex_);
        unsaved_ = 0;
        return taken_ = reached_;
    }

    void set_failing(bool failing) {
        const std::lock_guard lock(mutex_);
        failing_ = failing;
        moved_.notify_all();
    }

    void end_thread() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
            moved_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    record_feed &feed_;
    std::chrono::milliseconds cap_;
    std::chrono::milliseconds interval_;
    std::mutex saving_;  // held by the save under way
    std::mutex mutex_;
    std::condition_variable moved_;  // the place moved, a save failed or succeeded, or the end came
    std::optional<cursor> reached_;  // what the collector has
    std::optional<cursor> taken_;    // the place taken by the last save
    std::size_t unsaved_ = 0;        // messages the collector had since that place was taken
    bool failing_ = false;
    bool done_ = false;
    std::thread thread_;
};

// The messages taken from the queue at a time: a save that fails holds back what comes after them.
constexpr std::size_t batch_size = 512;

// Sends one batch taken from the queue. The collector's place moves past each message it has, for the keeper to
// save (at once before a pause after a failure), and the queue has room again for each of them.
bool forward_batch(std::vector<queued_message> batch, delivery &sender, record_queue &queue, cursor_keeper &keeper) {
    std::vector<std::string> messages;
    messages.reserve(batch.size());
    for (queued_message &message : batch) messages.push_back(std::move(message.text));
    std::size_t had = 0;  // the messages the collector had at the last word from it
    return sender.deliver(messages, [&](std::size_t n) {
        if (n > had && batch[n - 1].place) keeper.reached(*batch[n - 1].place, n - had);
        queue.acknowledged(n - had);
        had = n;
    }, [&] { keeper.save_now(); });
}

// Sends what the reader queues until it has nothing more, or a stop. The certificate, key and CA files are read
// as each connection starts: after a reload (SIGHUP, or the Windows service's PARAMCHANGE control, after a
// rotation) the session is closed before the next batch, and the next one reads them again. The place is kept.
void send_queued(record_queue &queue, delivery &sender, cursor_keeper &keeper, transport &link) {
    for (auto batch = queue.take(batch_size); !batch.empty(); batch = queue.take(batch_size)) {
        if (platform::take_reload_request() && link.connected()) {
            std::cerr << "zephlog: forward: reload (SIGHUP, or the service's paramchange): a new session, which "
                         "reads the TLS files again"
                      << std::endl;
            link.close();
        }
        if (!keeper.wait_while_failing() || !forward_batch(std::move(batch), sender, queue, keeper)) return;
    }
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
    unreadable_report unreadable;
    record_queue queue(options.buffer);
    cursor_keeper keeper(feed, options.retry_cap, options.cursor_interval);
    forward_reader reader(options, feed, queue, unreadable);
    std::optional<std::string> gave_up_why;
    try {
        send_queued(queue, sender, keeper, *link);
    } catch (const gave_up &e) {
        gave_up_why = e.what();
    }
    reader.stop();
    keeper.finish();
    link->close();
    if (gave_up_why) {
        std::cerr << "zephlog: forward: " << *gave_up_why << std::endl;
        return 1;
    }
    reader.rethrow_failure();
    if (sender.unanswered() > 0) {
        std::cerr << "zephlog: forward: stopped with " << sender.unanswered()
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
                       "Cursor file: start after the record it names; saved as the collector acknowledges records");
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
    add_positive_option(subcommand, "--answer-timeout", forwarding.answer_timeout,
                        "RELP: how long the collector may take over one whole answer, in seconds; then the "
                        "session is closed and tried again, and a stop waits that long for the answers due");
    add_positive_option(subcommand, "--failover-after", forwarding.failover_after,
                        "With more than one --to: how long a collector may fail, taking nothing, before the "
                        "next is used, in seconds");
    add_positive_option(subcommand, "--failback", forwarding.failback,
                        "With more than one --to: how long after leaving the first collector it is tried again, "
                        "in seconds");
    add_positive_option(subcommand, "--buffer", forwarding.buffer,
                        "Records read ahead of the collector's acknowledgement, at most; a full buffer makes the "
                        "reader wait, and what the ring overwrites meanwhile is reported lost");
    subcommand.add_option("--cursor-interval", forwarding.cursor_interval,
                          "Save the cursor file at most this often, in seconds, and at the end; a crash sends again "
                          "what the collector had since the last save")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    add_positive_option(subcommand, "--retry-cap", forwarding.retry_cap,
                        "Longest pause between attempts to reach the collector, in seconds");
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

