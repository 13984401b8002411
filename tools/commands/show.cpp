// `zephlog show`: the kept records, oldest first (or newest first), once; with --follow, as `follow` does.
#include "commands/command.h"
#include "output/paging.h"
#include "commands/follow.h"
#include "commands/reading_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

namespace zephlog::tools {
namespace {

reading_args args;
bool reverse = false;
bool follow = false;
bool no_pager = false;

}  // namespace

void add_show_options(CLI::App &subcommand) {
    add_reading_options(subcommand, args);
    subcommand.add_flag("-r,--reverse", reverse, "Newest first");
    subcommand.add_flag("-f,--follow", follow, "Keep printing new records as they are stored");
    subcommand.add_flag("--no-pager", no_pager, "Do not page the output on a terminal");
}

int run_show(const CLI::App &subcommand) {
    if (follow && reverse) throw usage_error("--reverse cannot be used with --follow");
    const reading_plan plan = derive_plan(args, subcommand);
    if (follow) return follow_records(plan, "");
    const log_image image = log_image::read(plan.file);
    std::vector<kept_record> records = select(kept_records(image), plan.filter, plan.last);
    if (reverse) std::reverse(records.begin(), records.end());
    // A notice, not a record: on standard error, so that standard output holds records only, in every format.
    if (records.empty() && !plan.quiet) std::cerr << "-- no entries --" << std::endl;
    {
        const paged_output pager(!no_pager && !records.empty());  // nothing to page through
        print_records(records, plan);
    }
    unreadable_report unreadable;
    unreadable.tell(image.path(), store::unreadable_records(image));
    return unreadable.status();
}

}  // namespace zephlog::tools
