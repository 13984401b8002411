// Writing a file whole or not at all: the cursor and the snapshot are written to a temporary file beside it and
// renamed over it, so that a crash leaves the old file or the new one, never half of one.
#pragma once

#include <string>
#include <string_view>

namespace zephlog::tools {

// Writes `bytes` to `path` through `path`.tmp renamed over it; `name` says what the file is in error messages
// ("the cursor file"). `before_rename`, when set, runs between the write and the rename (a test's seam). Throws
// std::runtime_error when it cannot write or rename.
void replace_file(const std::string &path, std::string_view bytes, const std::string &name,
                  void (*before_rename)() = nullptr);

}  // namespace zephlog::tools
