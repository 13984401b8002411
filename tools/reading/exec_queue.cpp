/*
 * Runs a given program for records offered to it, one at a time, and reports which places may be
 * handed on. offer queues records to run up to limit_ and counts the overflow as dropped. step and
 * finish reap the running program and start the next one. A place is passed to handed_on_ only
 * after every record offered before it is done, whether its program ended or failed to start, so
 * places go on in the order offered. split_exec_command separates the --exec program from the
 * follow command's own arguments.
 */
#include "reading/exec_queue.h"

#include "reading/filter.h"

#include <stdexcept>
#include <string_view>

namespace zephlog::tools {

// ZEPHLOG_APP is empty when there is no catalog or the record's number is not in it.
platform::environment_additions record_environment(const kept_record &entry, const type_labels &labels,
                                                   const number_catalog *catalog,
                                                   const std::shared_ptr<const platform::text_decoder> &decoder) {
    const store::log_record &record = entry.record;
    const std::optional<catalog_match> match = catalog ? catalog->lookup(record.error_number) : std::nullopt;
    return {{"ZEPHLOG_TIME", std::to_string(record.entry_time)},
            {"ZEPHLOG_TYPE", std::to_string(record.entry_type)},
            {"ZEPHLOG_TYPE_NAME", std::string(labels.name(record.entry_type))},
            {"ZEPHLOG_NUMBER", std::to_string(record.error_number)},
            {"ZEPHLOG_APP", match ? match->app : std::string()},
            {"ZEPHLOG_TEXT", message_utf8(record, decoder)}};
}

int split_exec_command(int argc, const char *const *argv, std::vector<std::string> &command) {
    command.clear();
    // Only the follow command takes --exec; for any other command all arguments are its own.
    if (argc < 2 || std::string_view(argv[1]) != "follow") return argc;
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") break;  // what follows is FILE, even a file named --exec
        if (std::string_view(argv[i]) != "--exec") continue;
        // Everything after --exec, later options included, is the program and its arguments: for
        // "zephlog follow -f log --exec mail x" this returns 4 with command "mail x".
        command.assign(argv + i + 1, argv + argc);
        if (command.empty()) throw std::invalid_argument("--exec: no program given");
        return i;
    }
    return argc;
}

exec_queue::exec_queue(std::vector<std::string> command, std::size_t limit, environment_of environment,
                       hand_on handed_on, std::ostream &report)
    : command_(std::move(command)), limit_(limit), environment_(std::move(environment)),
      handed_on_(std::move(handed_on)), report_(report) {}

void exec_queue::offer(const kept_record &entry, const cursor &place, bool runs) {
    // A record to run joins the queue while the queue has room, and runs at once if nothing is
    // running.
    if (runs && waiting_.size() < limit_) {
        waiting_.push_back({entry, place, std::nullopt});
        start_next();
        return;
    }
    // Only records that should have run count as dropped.
    if (runs) ++dropped_;
    // A record that is not run is handed on after the last one before it that is.
    if (!waiting_.empty()) {
        // The place is attached to the newest queued record, replacing any place attached before.
        waiting_.back().then_hand_on = place;
    } else if (current_) {
        current_->then_hand_on = place;
    } else {
        // With nothing queued or running, the place is handed on at once.
        handed_on_(place);
    }
}

void exec_queue::start_next() {
    while (!running_ && !waiting_.empty()) {
        current_ = waiting_.front();
        waiting_.pop_front();
        // When starting throws, running_ stays empty, the failure is reported and the record
        // counts as done, so the loop moves on to the next one.
        try {
            running_ = std::make_unique<platform::running_program>(command_, environment_(current_->record));
            return;
        } catch (const std::runtime_error &e) {
            report_ << "zephlog follow: " << e.what() << " (record in slot " << current_->record.slot << ")"
                    << std::endl;
        }
        done_with_current();
    }
}

void exec_queue::done_with_current() {
    // The run record's place goes first, then the place of the records not run after it.
    handed_on_(current_->place);
    if (current_->then_hand_on) handed_on_(*current_->then_hand_on);
    current_.reset();
}

bool exec_queue::reap(std::chrono::milliseconds span) {
    // Nothing comes back when the program has not ended within span; the record then stays
    // current.
    const std::optional<platform::program_end> end = running_->wait(span);
    if (!end) return false;
    // A failed run is reported, but its place is still handed on.
    if (!end->success()) {
        report_ << "zephlog follow: " << command_.front() << " " << end->describe() << " (record in slot "
                << current_->record.slot << ", number " << current_->record.record.error_number << ")" << std::endl;
    }
    running_.reset();
    done_with_current();
    tell_dropped();  // the queue has room again
    return true;
}

void exec_queue::step(std::chrono::milliseconds span) {
    if (!running_ || reap(span)) start_next();
}

void exec_queue::tell_dropped() {
    if (dropped_ == 0) return;
    report_ << "-- follow --exec: " << dropped_ << (dropped_ == 1 ? " record was" : " records were")
            << " not run: the queue of " << limit_ << " was full --" << std::endl;
    dropped_ = 0;
}

void exec_queue::finish() {
    // Waits in hour-long spans for the running program to end; records still waiting are not
    // started.
    while (running_ && !reap(std::chrono::hours(1))) {
    }
    if (!waiting_.empty()) {
        report_ << "-- follow --exec: stopped with " << waiting_.size()
                << (waiting_.size() == 1 ? " record" : " records") << " not run --" << std::endl;
        // Their places, and any places attached to them, are never handed on.
        waiting_.clear();
    }
    tell_dropped();
}

}  // namespace zephlog::tools
