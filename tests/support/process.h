// Child processes and their output files, for tests that start programs: the parts of the tools' test support
// that need nothing of zephlog, so that a test built apart (the Windows build's collector test, a program of the
// build machine) can share them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zephlog::test {

// Starts `command` as it stands (a program of the machine's first); does not wait.
pid_t start_command(const std::vector<std::string> &command, const std::string &out_path,
                    const std::string &err_path);

// Waits for `child`; its exit status, or 128 + the signal that ended it.
int wait_for(pid_t child);

std::string read_text(const std::string &path);

}  // namespace zephlog::test
