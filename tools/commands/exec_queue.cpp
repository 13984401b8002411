/*
 * Runs follow --exec's program once per record, one record at a time, through a bounded queue.
 * Each record's cursor is handed on in order, once its run is over. offer queues a record or
 * counts it as dropped; step, called again and again, waits for the running program, ends it at
 * the timeout and starts the next; finish ends the run. A program that fails to start leaves its
 * record at the head of the queue, and the start is retried after pauses that double up to a cap.
 * Records that are not run attach their cursor to the job before them, so cursors never move past
 * a record that has not been run.
 */
#include "commands/exec_queue.h"

#include "model/filter.h"
#include "model/text.h"

#include "platform/tool_services.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace zephlog::tools {
namespace {

// The lines in UTF-8 joined by line feeds, each escaped as the terminal output escapes it (printable()): a
// program that hands the text on to a terminal, a mail or a pager is not driven or reordered by it.
std::string shown_text(const store::log_record &record, const std::shared_ptr<const platform::text_decoder> &decoder) {
    std::string text;
    // The count is capped at line_slots, so a larger line_count never indexes past the stored
    // lines; without a decoder the raw bytes are used.
    for (int i = 0; i < std::min<int>(record.line_count, store::line_slots); ++i) {
        if (i > 0) text += '\n';
        text += printable(decoder ? decoder->to_utf8(record.line(i)) : std::string(record.line(i)));
    }
    return text;
}

}  // namespace

platform::environment_additions record_environment(const kept_record &entry, const type_labels &labels,
                                                   const number_catalog *catalog,
                                                   const std::shared_ptr<const platform::text_decoder> &decoder) {
    const store::log_record &record = entry.record;
    // ZEPHLOG_APP is empty when there is no catalog or the number has no match.
    const std::optional<catalog_match> match = catalog ? catalog->lookup(record.error_number) : std::nullopt;
    return {{"ZEPHLOG_TIME", std::to_string(record.entry_time)},
            {"ZEPHLOG_TYPE", std::to_string(record.entry_type)},
            {"ZEPHLOG_TYPE_NAME", std::string(labels.name(record.entry_type))},
            {"ZEPHLOG_NUMBER", std::to_string(record.error_number)},
            {"ZEPHLOG_APP", match ? match->app : std::string()},
            {"ZEPHLOG_TEXT", shown_text(record, decoder)}};
}

// The return value is how many arguments CLI11 should parse. For "zephlog follow -n 5 --exec mail
// x", command becomes {"mail","x"} and the result is 4, so --exec and what follows are never seen
// as options.
int split_exec_command(int argc, const char *const *argv, std::vector<std::string> &command) {
    command.clear();
    // Only a command line whose first word is exactly "follow" is split.
    if (argc < 2 || std::string_view(argv[1]) != "follow") return argc;
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") break;  // what follows is FILE, even a file named --exec
        if (std::string_view(argv[i]) != "--exec") continue;
        command.assign(argv + i + 1, argv + argc);
        if (command.empty()) throw std::invalid_argument("--exec: no program given");
        return i;
    }
    return argc;
}

exec_queue::exec_queue(const exec_settings &settings, environment_of environment, hand_on handed_on,
                       std::ostream &report)
    : settings_(settings), timeout_(static_cast<long>(settings.timeout * 1000)),
      environment_(std::move(environment)), handed_on_(std::move(handed_on)), report_(report) {}

void exec_queue::offer(const kept_record &entry, const cursor &place, bool runs) {
    if (runs && waiting_.size() < settings_.queue_limit) {
        waiting_.push_back({entry, place, std::nullopt});
        start_next();
        return;
    }
    // Only records meant to run count as dropped; tell_dropped reports them once a program ends.
    if (runs) ++dropped_;
    // A record that is not run is handed on after the last one before it that is.
    if (!waiting_.empty()) {
        // then_hand_on holds one place, so a later record that is not run replaces the earlier
        // one's place.
        waiting_.back().then_hand_on = place;
    } else if (current_) {
        current_->then_hand_on = place;
    } else {
        handed_on_(place);
    }
}

std::string exec_queue::record_named(const kept_record &entry) const {
    return "record in slot " + std::to_string(entry.slot) + ", number " + std::to_string(entry.record.error_number);
}

void exec_queue::start_next() {
    while (!running_ && !waiting_.empty()) {
        // While a retry pause lasts, nothing starts; step resumes once retry_at_ has passed.
        if (failed_starts_ > 0 && clock::now() < retry_at_) return;
        // A failed start leaves the job at the front, so records keep their order.
        if (!start(waiting_.front())) return;
        current_ = waiting_.front();
        waiting_.pop_front();
    }
}

bool exec_queue::start(const job &next) {
    const std::string &program = settings_.command.front();
    try {
        running_ = std::make_unique<platform::running_program>(settings_.command, environment_(next.record));
    } catch (const std::runtime_error &e) {
        // Nothing is dropped: the record stays first in the queue, the cursor before it, and the program is tried
        // again after a pause (a program being reinstalled, a mount that comes back).
        if (failed_starts_ == 0) {
            // Only the first failure in a row is reported, not every retry.
            report_ << "zephlog: follow: " << e.what() << " (" << record_named(next.record)
                    << "): it and the records after it wait; tried again with pauses up to " << retry_cap.count()
                    << " s" << std::endl;
        }
        constexpr std::chrono::milliseconds first = first_retry, cap = retry_cap;
        // The pauses are first_retry, then twice that, four times, and so on, never above
        // retry_cap.
        pause_ = failed_starts_++ == 0 ? first : std::min(pause_ * 2, cap);
        retry_at_ = clock::now() + pause_;
        return false;
    }
    if (failed_starts_ > 0) {
        report_ << "zephlog: follow: " << program << " started, after " << failed_starts_ << " failed attempts"
                << std::endl;
        failed_starts_ = 0;
    }
    // The timeout in reap counts from here.
    started_ = clock::now();
    return true;
}

void exec_queue::done_with_current() {
    // The job's own place first, then the place of any records after it that were not run, keeping
    // cursor order.
    handed_on_(current_->place);
    if (current_->then_hand_on) handed_on_(*current_->then_hand_on);
    current_.reset();
}

bool exec_queue::reap(std::chrono::milliseconds span) {
    const bool limited = timeout_.count() > 0;
    // Time until the timeout, rounded up. For example, a 5000 ms timeout, a program started 4800
    // ms ago and a span of 500 give left 200, so due is true and the wait lasts 200 ms only.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(started_ + timeout_ - clock::now());
    const bool due = limited && left <= span;
    std::optional<platform::program_end> end = running_->wait(due ? std::max(left, std::chrono::milliseconds(0)) : span);
    // Still running and not yet due: the caller steps again later.
    if (!end && !due) return false;
    const std::string &program = settings_.command.front();
    if (!end) {
        running_->end(end_grace);
        report_ << "zephlog: follow: " << program << " ran longer than " << settings_.timeout << " s and was ended ("
                << record_named(current_->record) << ")" << std::endl;
    } else if (!end->success()) {
        report_ << "zephlog: follow: " << program << " " << end->describe() << " (" << record_named(current_->record)
                << ")" << std::endl;
    }
    running_.reset();
    // A program that timed out or failed still has its record handed on, as a run that is over.
    done_with_current();
    tell_dropped();  // the queue has room again
    return true;
}

void exec_queue::step(std::chrono::milliseconds span) {
    if (running_) {
        if (!reap(span)) return;
    } else if (failed_starts_ > 0 && clock::now() < retry_at_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(retry_at_ - clock::now());
        // The wait is cut short when sleep_unless_stopped returns false; the start is retried only
        // once the pause is over.
        if (!platform::sleep_unless_stopped(std::min(span, left)) || clock::now() < retry_at_) return;
    }
    start_next();
}

void exec_queue::tell_dropped() {
    if (dropped_ == 0) return;
    report_ << "-- follow --exec: " << dropped_ << (dropped_ == 1 ? " record was" : " records were")
            << " not run: the queue of " << settings_.queue_limit << " was full --" << std::endl;
    dropped_ = 0;
}

void exec_queue::finish() {
    std::size_t not_run = waiting_.size();
    if (running_) {
        // A zero wait only checks whether the program has already ended; if not, it is ended with
        // end_grace.
        std::optional<platform::program_end> end = running_->wait(std::chrono::milliseconds(0));
        if (!end) end = running_->end(end_grace);
        running_.reset();
        if (end->success()) {
            done_with_current();
        } else {
            // The record of a program that ended badly is not handed on, nor is its attached
            // place, so the cursor stays before it.
            ++not_run;
            report_ << "zephlog: follow: stopped before its program ended: " << settings_.command.front() << " "
                    << end->describe() << " (" << record_named(current_->record) << ")" << std::endl;
            current_.reset();
        }
    }
    if (not_run > 0) {
        report_ << "-- follow --exec: stopped with " << not_run << (not_run == 1 ? " record" : " records")
                << " not run --" << std::endl;
        // The waiting records are dropped without handing on their places.
        waiting_.clear();
    }
    tell_dropped();
}

}  // namespace zephlog::tools
