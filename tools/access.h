// What the command needs from the system to read or write the log file, said in words an operator can act on.
#pragma once

#include <optional>
#include <string>

namespace zephlog::tools {

enum class access_kind { read, write };

// When this process lacks the rights to `kind` the file at `path` (or to reach or create it in its directory): a
// sentence naming what it needs, the owner, group and mode in the way, and the group to join. Empty otherwise.
std::string rights_hint(const std::string &path, access_kind kind);

// Why the library could not open `path` for a store, checked before calling it (so that the command can fail with
// status 1 instead of the library's fatal exit): missing directory, missing rights, a symbolic link, or something
// other than a regular file. Nothing when the library can open or create the file.
std::optional<std::string> cannot_log_to(const std::string &path);

}  // namespace zephlog::tools
