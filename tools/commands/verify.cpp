// `zephlog verify`: every fault of the file, with its slot; status 1 when there is one.
#include "commands/command.h"
#include "model/log_image.h"
#include "commands/reading_options.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace zephlog::tools {
namespace {

// The path given on the command line, bound by add_file_argument and read by run_verify.
std::string file;

}  // namespace

void add_verify_options(CLI::App &subcommand) {
    add_file_argument(subcommand, file);
    subcommand.footer(file_footer(true));
}

// Prints each fault on its own line, then their count, and returns status_failed; only a file with
// no faults gets the summary of its header's slots.
int run_verify(const CLI::App &) {
    const log_image image = log_image::read(file);
    const std::vector<fault> faults = verify(image);
    for (const fault &f : faults) std::cout << file << ": " << describe(f) << '\n';
    if (!faults.empty()) {
        // A single fault reads "1 fault" and any other count takes the plural, for example "3
        // faults".
        std::cout << file << ": " << faults.size() << (faults.size() == 1 ? " fault\n" : " faults\n");
        return status_failed;
    }
    const store::log_header header = image.header();
    std::cout << file << ": ok, " << store::kept_count(header) << " records kept (first_slot " << header.first_slot
              << ", mark_slot " << header.mark_slot << ", next_slot " << header.next_slot << ")\n";
    return status_ok;
}

}  // namespace zephlog::tools
