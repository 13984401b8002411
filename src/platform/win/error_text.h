// The system's words for a Windows error code, shared by the command's Windows services.
#pragma once

#include <string>

namespace zephlog::platform {

// The system's sentence for `error` (a GetLastError or WSAGetLastError code), without the line end and the
// full stop it comes with.
std::string error_text(unsigned long error);

}  // namespace zephlog::platform
