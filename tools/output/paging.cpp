#include "output/paging.h"

#include "platform/tool_services.h"

#include <cstdlib>

namespace zephlog::tools {
namespace {

bool paged = false;

}  // namespace

bool output_went_to_pager() { return paged; }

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
    // With rights lent by sudo, less's commands (!sh, v for the editor, | and s) would use them: its secure mode
    // turns them off, and no other pager from the user's environment runs.
    const bool secure = platform::runs_with_borrowed_rights();
    const std::string command =
        secure ? "less" : pager_command(std::getenv("ZEPHLOG_PAGER"), std::getenv("PAGER"));
    if (command.empty()) return;
    std::vector<platform::pager_default> defaults{{"LESS", "FRSXK"}};
    if (secure) defaults.push_back({"LESSSECURE", "1", true});
    started_ = platform::start_pager(command, defaults);
    paged = paged || started_;
}

paged_output::~paged_output() {
    if (started_) platform::finish_pager();
}

}  // namespace zephlog::tools
