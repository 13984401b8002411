#include "commands/forward_reader.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <utility>

namespace zephlog::tools {
namespace {

// The lines as the library stored them: in the system's code page where it has one (Windows' ANSI code page),
// which the collector gets in UTF-8 as the text output shows them.
syslog_settings with_system_code_page(syslog_settings settings) {
    if (!settings.decoder) settings.decoder = platform::default_decoder();
    return settings;
}

}  // namespace

forward_reader::forward_reader(const forward_options &options, record_feed &feed, record_queue &queue,
                               unreadable_report &unreadable)
    : options_(options), syslog_(with_system_code_page(options.syslog)), feed_(feed), queue_(queue),
      unreadable_(unreadable), watch_(options.file), thread_([this] { read(); }) {}

forward_reader::~forward_reader() {
    // Left without stop(), by an exception: a reader waiting for a change ends as at a stop, with the forwarder.
    if (thread_.joinable()) platform::request_stop();
    stop();
}

void forward_reader::stop() {
    queue_.close();
    if (thread_.joinable()) thread_.join();
}

void forward_reader::rethrow_failure() const {
    if (failure_) std::rethrow_exception(failure_);
}

// Looks are paced to one per look_spacing on average, with up to look_burst of them sooner. A look mostly copies
// only what stores wrote since the last, but while writers keep storing it may have to copy the whole file (about
// 256 KB), and a writer storing 10,000 entries a second would otherwise have a look made for each entry; the ring
// lasts 10 ms even at 100,000 stores a second. The pace is a rate, not a least time between two looks: that would
// set each look a little later than the last, until the looks trailed a writer storing about as often by nearly a
// spacing, and each entry waited that long.
constexpr auto look_spacing = std::chrono::milliseconds(1);
constexpr auto look_burst = 3 * look_spacing;

void forward_reader::read() {
    try {
        auto paid_up_to = std::chrono::steady_clock::now();  // the looks so far, one spacing each
        do {
            std::this_thread::sleep_until(paid_up_to - look_burst);
            paid_up_to = std::max(paid_up_to, std::chrono::steady_clock::now()) + look_spacing;
            if (!queue_look(feed_.next())) break;
        } while (!options_.once && !platform::stop_requested() && watch_.wait());
    } catch (...) {
        failure_ = std::current_exception();
    }
    queue_.finish();
}

bool forward_reader::queue_look(const record_feed::batch &batch) {
    std::vector<std::string> notices = unreadable_.tell(feed_.path(), batch.unreadable);
    for (std::string &notice : notices) notice += ": this kept record cannot be read and is not sent";
    if (batch.lost) {
        notices.push_back(describe(*batch.lost, options_.file));
        std::cerr << "zephlog: forward: " << notices.back() << std::endl;
    }
    // One push for the look: the sender takes its messages together, with one wake-up.
    std::vector<queued_message> messages;
    messages.reserve(notices.size() + batch.records.size());
    for (const std::string &notice : notices) {
        messages.push_back({syslog_notice(notice, std::time(nullptr), syslog_), feed_.place()});
    }
    for (const kept_record &entry : batch.records) {
        std::string text = format_syslog(entry, syslog_, options_.catalog.get());
        messages.push_back({std::move(text), feed_.handed_on(entry)});
    }
    return queue_.push(std::move(messages));
}

}  // namespace zephlog::tools
