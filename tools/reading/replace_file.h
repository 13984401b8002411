// Writing a file whole or not at all: the cursor and the snapshot are written to a temporary file beside it and
// renamed over it, so that a crash leaves the old file or the new one, never half of one.
#pragma once

#include <string>
#include <string_view>

namespace zephlog::tools {

// Writes `bytes` to `path` through a new temporary file beside it (`path`.tmp- and a unique ending), renamed over
// it; `name` says what the file is in error messages
// ("the cursor file"). `before_rename`, when set, runs between the write and the rename (a test's seam). `mode`
// gives the new file's permission bits, -1 those of any new file. The temporary file is gone on every way out,
// a signal that ends the process included (platform::remove_new_file_on_signals). Throws std::runtime_error when
// it cannot write or rename.
void replace_file(const std::string &path, std::string_view bytes, const std::string &name,
                  void (*before_rename)() = nullptr, int mode = -1);

// Whether `one` and `other` name one file: the same device and file number, whichever of its hard links or
// symbolic links each names. Two paths of which one is missing are the same only when they spell one path once
// made absolute (a file the command is about to make).
bool same_file(const std::string &one, const std::string &other);

}  // namespace zephlog::tools
