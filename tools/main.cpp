// zephlog: reads, follows, checks and writes the shared error log from the command line. Each subcommand is a
// row of the table in commands.cpp.
#include "commands/command.h"
#include "platform/tool_services.h"

int main(int argc, char **argv) {
    // First of all: a file or socket opened on a closed descriptor 0, 1 or 2 would take in the command's output.
    zephlog::platform::make_standard_streams_valid();
    zephlog::platform::prepare_standard_output();
    // A temporary file (a snapshot's, a cursor's) is never left behind by a signal or the file size limit.
    zephlog::platform::remove_new_file_on_signals();
    return zephlog::tools::run_command_line(argc, argv);
}
