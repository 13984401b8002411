// `zephlog follow` and `show --follow`: the last records, then new ones as they are stored, until Ctrl-C.
#pragma once

#include "commands/exec_queue.h"
#include "commands/reading_options.h"

#include <set>
#include <string>
#include <vector>

namespace zephlog::tools {

// Prints `records` in the plan's style, one per line, and flushes them. Throws std::runtime_error with the reason
// when standard output does not take them.
void print_records(const std::vector<kept_record> &records, const reading_plan &plan);

// Tells on standard error, each once, which kept records could not be shown (a file cut short, a hole of zero
// bytes, a slot without a record); they make the status 1.
class unreadable_report {
public:
    // Returns the sentences told now for the first time.
    std::vector<std::string> tell(const std::string &path, const std::vector<fault> &faults);
    int status() const;

private:
    std::set<std::string> told_;
};

// Prints what arrives, look after look. The first look at a file that was there shows its last N records (10
// unless the plan says); with a cursor file, the records after the cursor's instead. Each record counts as handed
// on once written to standard output (flushed without error). Returns the exit status.
int follow_records(const reading_plan &plan, const std::string &cursor_path);

// follow --exec: runs the program for each new record that passes the filter instead of printing it; without a
// place to go on from (no cursor file, or no cursor in it), for none of the records already kept (the last N when
// -n gives N, all with exec.backlog). With a cursor file a record counts as handed on once its program has ended.
// Throws usage_error when the program cannot be started or the options do not go together. Returns the exit
// status.
int run_for_records(const reading_plan &plan, const std::string &cursor_file, const exec_settings &exec);

}  // namespace zephlog::tools
