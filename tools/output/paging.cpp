#include "output/paging.h"

#include "platform/tool_services.h"

#include <cstdlib>

namespace zephlog::tools {

std::string pager_command(const char *zephlog_pager, const char *pager) {
    std::string command;
    if (zephlog_pager != nullptr) {
        command = zephlog_pager;
    } else if (pager != nullptr) {
        command = pager;
    } else {
#ifndef _WIN32
        command = "less";
#endif
    }
    return command == "cat" ? "" : command;
}

paged_output::paged_output(bool wanted) {
    if (!wanted || !platform::output_is_terminal()) return;
    const std::string command = pager_command(std::getenv("ZEPHLOG_PAGER"), std::getenv("PAGER"));
    if (command.empty()) return;
    started_ = platform::start_pager(command, {{"LESS", "FRSXK"}});
}

paged_output::~paged_output() {
    if (started_) platform::finish_pager();
}

}  // namespace zephlog::tools
