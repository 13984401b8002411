#include "reading/follow.h"

#include "command.h"
#include "reading/feed.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace zephlog::tools {
namespace {

constexpr std::size_t default_follow_lines = 10;

reading_args args;
std::string cursor_file;

// On standard error, so that standard output holds only records, whatever the format.
void report_loss(const loss &lost, const std::string &path) {
    std::cerr << "-- " << describe(lost, path) << " --" << std::endl;
}

}  // namespace

void print_records(const std::vector<kept_record> &records, const reading_plan &plan) {
    for (const kept_record &entry : records) std::cout << format_record(entry, plan.labels, plan.style) << '\n';
    std::cout.flush();
}

void unreadable_report::tell(const std::string &path, const std::vector<fault> &faults) {
    for (const fault &f : faults) {
        if (told_.insert(describe(f)).second) std::cerr << path << ": " << describe(f) << " (not shown)\n";
    }
}

int unreadable_report::status() const { return told_.empty() ? status_ok : status_failed; }

int follow_records(const reading_plan &plan, const std::string &cursor) {
    platform::catch_stop_signals();
    record_feed feed(plan.file, cursor);
    platform::change_watch watch(plan.file);
    const std::size_t last = plan.last.value_or(default_follow_lines);
    unreadable_report unreadable;
    do {
        const record_feed::batch batch = feed.next();
        unreadable.tell(feed.path(), batch.unreadable);
        if (batch.lost) report_loss(*batch.lost, plan.file);
        if (batch.first_look) {
            print_records(select(batch.records, plan.filter, last), plan);
            if (!batch.records.empty()) feed.handed_on(batch.records.back());
            continue;
        }
        for (const kept_record &entry : batch.records) {
            if (plan.filter.keeps(entry)) print_records({entry}, plan);
            feed.handed_on(entry);
        }
    } while (watch.wait());
    return unreadable.status();
}

void add_follow_options(CLI::App &subcommand) {
    add_reading_options(subcommand, args);
    subcommand.add_option("--cursor-file", cursor_file,
                          "Cursor file: start after the record it names; saved after each record printed");
}

int run_follow(const CLI::App &subcommand) { return follow_records(derive_plan(args, subcommand), cursor_file); }

}  // namespace zephlog::tools
