// Waiting for the log file to change, until the user asks to stop (Ctrl-C or SIGTERM): the platform's services.
#pragma once

#include "platform/tool_services.h"

namespace zephlog::tools {

using platform::catch_stop_signals;
using platform::change_watch;
using platform::sleep_unless_stopped;
using platform::stop_requested;

}  // namespace zephlog::tools
