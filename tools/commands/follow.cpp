#include "commands/follow.h"

#include "commands/command.h"
#include "commands/exec_queue.h"
#include "reading/feed.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace zephlog::tools {
namespace {

constexpr std::size_t default_follow_lines = 10;

reading_args args;
std::string follow_cursor_file;
exec_settings exec_args;
std::vector<std::string> exec_help;  // --exec as the help shows it; the words come from exec_command()

// On standard error, so that standard output holds only records, whatever the format.
void report_loss(const loss &lost, const std::string &path) {
    std::cerr << "-- " << describe(lost, path) << " --" << std::endl;
}

}  // namespace

void print_records(const std::vector<kept_record> &records, const reading_plan &plan) {
    errno = 0;
    for (const kept_record &entry : records) std::cout << format_record(entry, plan.labels, plan.style) << '\n';
    std::cout.flush();
    // A record counts as handed on once written: an output that takes nothing (a full disk) ends the command.
    if (!std::cout) {
        throw std::runtime_error(std::string("cannot write to standard output: ") +
                                 (errno != 0 ? std::strerror(errno) : "write error"));
    }
}

std::vector<std::string> unreadable_report::tell(const std::string &path, const std::vector<fault> &faults) {
    std::vector<std::string> news;
    for (const fault &f : faults) {
        if (told_.insert(describe(f)).second) {
            news.push_back(path + ": " + describe(f));
            std::cerr << news.back() << " (not shown)\n";
        }
    }
    return news;
}

int unreadable_report::status() const { return told_.empty() ? status_ok : status_failed; }

namespace {

// Which records of `batch` are acted on: those that pass the filter; on the first look at a file without a place
// to go on from, only the last `first_look` of them.
std::vector<bool> chosen(const record_feed::batch &batch, const reading_plan &plan, std::size_t first_look) {
    std::vector<bool> acted(batch.records.size());
    std::size_t taken = 0;
    for (std::size_t i = batch.records.size(); i-- > 0;) {
        if (batch.first_look && taken == first_look) break;
        acted[i] = plan.filter.keeps(batch.records[i]);
        taken += acted[i] ? 1 : 0;
    }
    return acted;
}

// Where the records not taken yet begin in `batch`: after `last_taken` when the batch still holds it (a record
// taken but not handed on yet, as --exec's queue keeps them, comes again in the next look), else at its start.
std::size_t untaken(const record_feed::batch &batch, const std::optional<kept_record> &last_taken) {
    for (std::size_t i = 0; last_taken && i < batch.records.size(); ++i) {
        const kept_record &entry = batch.records[i];
        if (entry.slot == last_taken->slot && entry.record == last_taken->record) return i + 1;
    }
    return 0;
}

// Follows the file, handing each record once to `take` with whether it is acted on, calling `end_look` once a
// look's records are taken and before the cursor file is saved, and waiting with `wait` between looks (false:
// stop). Returns the exit status.
template <typename Take, typename EndLook, typename Wait>
int follow_file(const reading_plan &plan, record_feed &feed, std::size_t first_look, Take take, EndLook end_look,
                Wait wait) {
    if (plan.file == log_image::standard_input) {
        throw usage_error("follow needs the log file itself: standard input holds only a copy");
    }
    unreadable_report unreadable;
    std::optional<kept_record> last_taken;
    std::optional<cursor> last_taken_place;
    do {
        record_feed::batch batch = feed.next();
        unreadable.tell(feed.path(), batch.unreadable);
        // The feed counts what was overwritten from the record handed on last; records taken but not handed on
        // yet (--exec's queue) were read all the same: what was lost is counted from the one taken last.
        if (batch.lost && !batch.lost->replaced && !batch.lost->cut_short && last_taken_place) {
            batch.lost = feed.lost_since(*last_taken_place);
        }
        if (batch.lost) report_loss(*batch.lost, plan.file);
        const std::vector<bool> acted = chosen(batch, plan, first_look);
        for (std::size_t i = untaken(batch, last_taken); i < batch.records.size(); ++i) {
            take(batch.records[i], acted[i]);
            last_taken = batch.records[i];
            last_taken_place = feed.place_of(batch.records[i]);
        }
        end_look();
        feed.save();  // once a look: a crash hands on again at most the records of one look
    } while (wait());
    return unreadable.status();
}

}  // namespace

int follow_records(const reading_plan &plan, const std::string &cursor) {
    platform::catch_stop_signals();
    record_feed feed(plan.file, cursor);
    // A new cursor file prints from the oldest kept record: with one, the place is kept for what comes after.
    const std::size_t first_look = cursor.empty() ? plan.last.value_or(default_follow_lines) : SIZE_MAX;
    platform::change_watch watch(plan.file);
    // A look's records are written at once: one write and flush a look, not one a record, keeps up with writers.
    // They count as handed on in the cursor only once that write succeeded.
    std::vector<kept_record> look;
    auto take = [&](const kept_record &entry, bool acted) {
        if (acted) look.push_back(entry);
        feed.handed_on(entry);
    };
    auto print = [&] {
        if (!look.empty()) print_records(look, plan);
        look.clear();
    };
    return follow_file(plan, feed, first_look, take, print, [&] { return watch.wait(); });
}

namespace {

// What --exec does with the records already kept, when there is no place to go on from: for none of them (an old
// entry is no news to page someone about), the last -n N, or all of them with --exec-backlog.
std::size_t kept_ones_run(const reading_plan &plan, const exec_settings &exec) {
    if (exec.backlog && plan.last) throw usage_error("--exec-backlog runs the program for every kept record, -n for "
                                                     "the last N: give one of them");
    return exec.backlog ? SIZE_MAX : plan.last.value_or(0);
}

std::string fresh_start(std::size_t kept_ones) {
    if (kept_ones == 0) return "the program runs only for entries stored from now on (--exec-backlog: for the kept ones too)";
    if (kept_ones == SIZE_MAX) return "the program runs for every kept record, then for entries stored from now on";
    return "the program runs for the last " + std::to_string(kept_ones) + " kept records, then for entries stored "
           "from now on";
}

}  // namespace

int run_for_records(const reading_plan &plan, const std::string &cursor_path, const exec_settings &exec) {
    const std::size_t kept_ones = kept_ones_run(plan, exec);
    // A program that cannot be started is found now, not when the first record is due.
    try {
        platform::find_program(exec.command.front());
    } catch (const std::runtime_error &e) {
        throw usage_error(std::string("--exec: ") + e.what());
    }
    platform::catch_stop_signals();
    record_feed feed(plan.file, cursor_path, fresh_start(kept_ones));
    platform::change_watch watch(plan.file);
    exec_queue queue(
        exec,
        [&](const kept_record &entry) {
            return record_environment(entry, plan.labels, plan.style.catalog.get(), plan.style.decoder);
        },
        [&](const cursor &place) { feed.handed_on(place); }, std::cerr);
    auto wait = [&] {
        if (!queue.busy()) return watch.wait();
        queue.step(std::chrono::seconds(1));  // then a look at the file, for what arrived meanwhile
        return !platform::stop_requested();
    };
    const int status = follow_file(
        plan, feed, kept_ones,
        [&](const kept_record &entry, bool acted) { queue.offer(entry, feed.place_of(entry), acted); }, [] {}, wait);
    queue.finish();
    feed.save();
    return status;
}

void add_follow_options(CLI::App &subcommand) {
    add_reading_options(subcommand, args, false);
    subcommand.add_option("--cursor-file", follow_cursor_file,
                          "Cursor file: start after the record it names; saved once a look, naming the last "
                          "record printed (with --exec: whose program has ended)");
    subcommand.add_option("--exec", exec_help,
                          "Run CMD [ARG...] (the rest of the line, without a shell) for each new record that passes "
                          "the filters, instead of printing it; the record is in ZEPHLOG_TIME, ZEPHLOG_TYPE, "
                          "ZEPHLOG_TYPE_NAME, ZEPHLOG_NUMBER, ZEPHLOG_APP and ZEPHLOG_TEXT")
        ->expected(1, -1);
    add_positive_option(subcommand, "--exec-queue", exec_args.queue_limit,
                        "Records that wait while --exec's program runs, at most; more are dropped and counted");
    subcommand.add_option("--exec-timeout", exec_args.timeout,
                          "Seconds --exec's program may run; then it is ended (with what it started) and counts as "
                          "failed; 0: no limit")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 366.0 * 24 * 3600));  // up to a year: kept in milliseconds
    subcommand.add_flag("--exec-backlog", exec_args.backlog,
                        "Without a place to go on from (no cursor file, or a new one), also run --exec's program for "
                        "the records already kept, not only for new ones");
}

std::vector<std::string> &exec_command() { return exec_args.command; }

int run_follow(const CLI::App &subcommand) {
    const reading_plan plan = derive_plan(args, subcommand);
    return exec_args.command.empty() ? follow_records(plan, follow_cursor_file)
                                    : run_for_records(plan, follow_cursor_file, exec_args);
}

}  // namespace zephlog::tools
