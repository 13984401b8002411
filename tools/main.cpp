// zephlog: reads, follows, checks and writes the shared error log from the command line. Each subcommand is a
// row of the table in commands.cpp.
#include "command.h"
#include "platform/tool_services.h"

int main(int argc, char **argv) {
    zephlog::platform::prepare_standard_output();
    return zephlog::tools::run_command_line(argc, argv);
}
