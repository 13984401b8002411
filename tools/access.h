// What the command needs from the system to read or write the log file, said in words an operator can act on:
// the platform's services (platform/tool_services.h).
#pragma once

#include "platform/tool_services.h"

namespace zephlog::tools {

using platform::access_kind;
using platform::cannot_log_to;
using platform::rights_hint;

}  // namespace zephlog::tools
