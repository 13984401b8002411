#include "reading/follow.h"

#include "command.h"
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

int follow_records(const reading_plan &plan, const std::string &cursor_path) {
    if (plan.file == log_image::standard_input) {
        throw usage_error("follow needs the log file itself: standard input holds only a copy");
    }
    platform::catch_stop_signals();
    record_feed feed(plan.file, cursor_path);
    platform::change_watch watch(plan.file);
    const std::size_t last = plan.last.value_or(default_follow_lines);
    unreadable_report unreadable;
    do {
        const record_feed::batch batch = feed.next();
        unreadable.tell(feed.path(), batch.unreadable);
        if (batch.lost) report_loss(*batch.lost, plan.file);
        // The whole batch is printed and flushed before the place moves past it, and the cursor file is saved
        // once for it.
        print_records(batch.first_look ? select(batch.records, plan.filter, last) : select(batch.records, plan.filter, {}),
                      plan);
        if (!batch.records.empty()) feed.handed_on(batch.records.back());
        feed.save();
    } while (watch.wait());
    return unreadable.status();
}

void add_follow_options(CLI::App &subcommand) {
    add_reading_options(subcommand, args, false);
    subcommand.add_option("--cursor-file", follow_cursor_file,
                          "Cursor file: start after the record it names; saved after each batch written");
}

int run_follow(const CLI::App &subcommand) { return follow_records(derive_plan(args, subcommand), follow_cursor_file); }

}  // namespace zephlog::tools
