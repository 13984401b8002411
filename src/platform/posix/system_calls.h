// The system calls of the POSIX locked file, as a table. The locked file makes every one of its calls through
// it, so that a test can fail any of them at any position with any errno, as the system would, and check what the
// store does then. Tests change entries of system_calls() and put the system's back with real_system_calls().
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace zephlog::platform {

struct posix_system_calls {
    int (*open)(const char *path, int flags, mode_t mode);
    int (*fcntl_lock)(int fd, int command, struct flock *lock);
    ssize_t (*pread)(int fd, void *buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void *buffer, size_t count, off_t offset);
    int (*fchmod)(int fd, mode_t mode);
    int (*statx)(int fd, const char *path, int flags, unsigned int mask, struct statx *status);
    int (*close)(int fd);
};

// The table the locked file calls through: the system's own until a test changes it.
posix_system_calls &system_calls();

// The system's own calls.
const posix_system_calls &real_system_calls();

}  // namespace zephlog::platform
