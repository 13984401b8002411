#include "reading/follow.h"

#include "command.h"
#include "reading/exec_queue.h"
#include "reading/feed.h"

#include <CLI/CLI.hpp>

#include <cerrno>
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

// Which records of `batch` are acted on: those that pass the filter; on the first look at a file without a cursor,
// only the last `first_look` of them.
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
    do {
        const record_feed::batch batch = feed.next();
        unreadable.tell(feed.path(), batch.unreadable);
        if (batch.lost) report_loss(*batch.lost, plan.file);
        const std::vector<bool> acted = chosen(batch, plan, first_look);
        for (std::size_t i = untaken(batch, last_taken); i < batch.records.size(); ++i) {
            take(batch.records[i], acted[i]);
            last_taken = batch.records[i];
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
    return follow_file(plan, feed, plan.last.value_or(default_follow_lines), take, print,
                       [&] { return watch.wait(); });
}

int run_for_records(const reading_plan &plan, const std::string &cursor_path, const exec_settings &exec) {
    platform::catch_stop_signals();
    record_feed feed(plan.file, cursor_path);
    platform::change_watch watch(plan.file);
    exec_queue queue(
        exec.command, exec.queue_limit,
        [&](const kept_record &entry) {
            return record_environment(entry, plan.labels, plan.style.catalog.get(), plan.style.decoder);
        },
        [&](const cursor &place) { feed.handed_on(place); }, std::cerr);
    auto wait = [&] {
        if (!queue.busy()) return watch.wait();
        queue.step(std::chrono::seconds(1));  // then a look at the file, for what arrived meanwhile
        return !platform::stop_requested();
    };
    // Programs are not run for what was there before: on the first look, only for the last -n records.
    const int status = follow_file(
        plan, feed, plan.last.value_or(0),
        [&](const kept_record &entry, bool acted) { queue.offer(entry, feed.place_of(entry), acted); },
        [] {}, wait);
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
    subcommand.add_option("--exec-queue", exec_args.queue_limit,
                          "Records that wait while --exec's program runs, at most; more are dropped and counted")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
}

std::vector<std::string> &exec_command() { return exec_args.command; }

int run_follow(const CLI::App &subcommand) {
    const reading_plan plan = derive_plan(args, subcommand);
    return exec_args.command.empty() ? follow_records(plan, follow_cursor_file)
                                    : run_for_records(plan, follow_cursor_file, exec_args);
}

}  // namespace zephlog::tools
