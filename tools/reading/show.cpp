// `zephlog show`: the kept records, oldest first (or newest first), once; with --follow, as `follow` does.
#include "command.h"
#include "reading/follow.h"
#include "reading/reading_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

namespace zephlog::tools {
namespace {

// Filled by CLI11 through add_show_options while the command line is parsed, then read by
// run_show, so parsing must come first.
reading_args args;
bool reverse = false;
bool follow = false;

}  // namespace

void add_show_options(CLI::App &subcommand) {
    add_reading_options(subcommand, args);
    subcommand.add_flag("-r,--reverse", reverse, "Newest first");
    subcommand.add_flag("-f,--follow", follow, "Keep printing new records as they are stored");
}

int run_show(const CLI::App &subcommand) {
    // Checked before the plan is derived, so the conflicting pair fails before the log file is
    // touched.
    if (follow && reverse) throw usage_error("--reverse cannot be used with --follow");
    const reading_plan plan = derive_plan(args, subcommand);
    if (follow) return follow_records(plan, "");
    const log_image image = log_image::read(plan.file);
    std::vector<kept_record> records = select(kept_records(image), plan.filter, plan.last);
    if (reverse) std::reverse(records.begin(), records.end());
    // The placeholder is written only for formats that are not records only, so those formats
    // print nothing for an empty selection.
    if (records.empty() && !records_only(plan.style.format)) std::cout << "-- no entries --\n";
    print_records(records, plan);
    unreadable_report unreadable;
    unreadable.tell(image.path(), store::unreadable_records(image));
    // The exit status comes from the report of unreadable records, given after every selected
    // record is printed.
    return unreadable.status();
}

}  // namespace zephlog::tools
