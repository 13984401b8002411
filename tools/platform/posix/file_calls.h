// The system calls with which the command writes its own files whole (the cursor file, a snapshot: write_new_file
// and rename_file), as a table. A test fails the N-th write or rename, and every one after it as a full disk does,
// with the errno it chooses, and checks that the old file stays whole and no temporary one is left. Tests change
// entries of file_calls() and put the system's back with real_file_calls(); the command itself never changes them.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zephlog::platform {

struct posix_file_calls {
    ssize_t (*write)(int fd, const void *buffer, size_t count);
    int (*rename)(const char *from, const char *to);
};

// The table the command's file writes go through: the system's own until a test changes it.
posix_file_calls &file_calls();

// The system's own calls.
const posix_file_calls &real_file_calls();

}  // namespace zephlog::platform
