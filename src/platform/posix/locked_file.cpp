// The locked-file library on POSIX systems.
//
// Locked files: an open-file-description lock (F_OFD_SETLKW) on the whole file. It belongs to the descriptor,
// not to the process, so a library inside someone else's process cannot lose it when the process closes another
// descriptor of the same file, two threads that open the file separately exclude each other, and the kernel
// releases it when the holder closes the descriptor or dies. Reads and writes go to the handle's own offset with
// pread and pwrite, so that a seek costs no system call.
//
// The file's type and size come from one statx, taken once the lock is held, and the handle keeps the size up to
// date with its own writes: while the lock is held, no other opener changes the file. The statx asks for the type
// and the size only. Asking for the times too (as fstat does) would mark them as seen, and the kernel then gives
// each later write a fine-grained time stamp of its own, which dirties the inode on every write and read.
//
// Every system call goes through the table of system_calls.h, so that tests can make any of them fail.
#include "platform/locked_file.h"
#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <new>
#include <optional>
#include <thread>

namespace zephlog::platform {

struct cc_file {
    int descriptor;
    off_t offset;  // where the next read or write happens
    off_t size;    // the file's size, as learned under the lock and grown by this handle's writes
};

namespace {

int open_file(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int lock_file(int fd, int command, struct flock *lock) { return ::fcntl(fd, command, lock); }

constexpr posix_system_calls real_calls{open_file, lock_file, ::pread, ::pwrite, ::fchmod, ::statx, ::close};
posix_system_calls current_calls = real_calls;

// Non-blocking, so that opening a FIFO or a device in the file's place cannot wait for a partner; regular files
// ignore the flag.
constexpr int open_flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

struct open_mode {
    int flags = 0;
    bool create = false;
    short lock_type = F_RDLCK;
};

std::optional<open_mode> parse_mode(const char *letters) {
    bool read = false;
    bool write = false;
    open_mode mode;
    for (; *letters != '\0'; ++letters) {
        read = read || *letters == 'R';
        write = write || *letters == 'W';
        mode.create = mode.create || *letters == 'C';
    }
    if (!read && !write) return std::nullopt;
    mode.flags = (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY) | open_flags;
    mode.lock_type = write ? F_WRLCK : F_RDLCK;
    return mode;
}

// The owner's rights as asked, and the same for the group: the log directory's group is who shares the file.
mode_t shared_permissions(int create_permissions) {
    const auto asked = static_cast<mode_t>(create_permissions) & 0777;
    return asked | (asked & 0700) >> 3;
}

// Rounds of the race with a process that deletes the file: this one's open finds no file, its creating open
// finds one made meanwhile, and the file is gone again before the next open. Each round takes microseconds; a
// deletion that keeps winning this many times in a row is an attack, and the open then fails.
constexpr int deletion_race_rounds = 100;

// Opens the file, or creates it when it is missing. -1 with errno set on failure.
int open_or_create(const char *path, const open_mode &mode, mode_t permissions) {
    for (int round = 0; round < deletion_race_rounds; ++round) {
        int descriptor = system_calls().open(path, mode.flags, 0);
        if (descriptor >= 0 || errno != ENOENT || !mode.create) return descriptor;
        descriptor = system_calls().open(path, mode.flags | O_CREAT | O_EXCL, permissions);
        if (descriptor >= 0) {
            // The creator's umask must not narrow the rights of the other users who share the file.
            static_cast<void>(system_calls().fchmod(descriptor, permissions));
            return descriptor;
        }
        if (errno != EEXIST) return -1;
        // Another process created the file first: open it, unless it has been deleted again since.
    }
    errno = ENOENT;
    return -1;
}

bool lock_descriptor(int descriptor, short lock_type) {
    struct flock lock {};
    lock.l_type = lock_type;
    lock.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file, however long it grows
    while (system_calls().fcntl_lock(descriptor, F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The size of the locked file, or -1 with errno set. A FIFO, socket, device or directory at the path would take
// the bytes and keep none (or block the caller): only a regular file is a log file. EINVAL stands for "not a
// regular file".
off_t locked_size(int descriptor) {
    struct statx status {};
    if (system_calls().statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &status) != 0) return -1;
    if ((status.stx_mask & STATX_TYPE) == 0 || !S_ISREG(status.stx_mode)) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<off_t>(status.stx_size);
}

// An open, locked descriptor of a regular file and its size, or -1 with errno set.
int open_locked(const char *path, const open_mode &mode, mode_t permissions, off_t &size) {
    const int descriptor = open_or_create(path, mode, permissions);
    if (descriptor < 0) return -1;
    if (lock_descriptor(descriptor, mode.lock_type)) {
        size = locked_size(descriptor);
        if (size >= 0) return descriptor;
    }
    const int error = errno;
    system_calls().close(descriptor);
    errno = error;
    return -1;
}

// Failures that go away when other processes give back what they hold; anything else will not.
bool resources_short(int error) {
    return error == EMFILE || error == ENFILE || error == ENOLCK || error == ENOMEM || error == EINTR;
}

// Moves up to `total` bytes with `call` (pread or pwrite) at the handle's offset, which advances by what moved.
template <typename Call>
std::size_t transfer(cc_file *file, std::size_t total, Call call) {
    std::size_t done = 0;
    while (done < total) {
        const ssize_t moved = call(done, total - done, file->offset + static_cast<off_t>(done));
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) break;
        done += static_cast<std::size_t>(moved);
    }
    file->offset += static_cast<off_t>(done);
    file->size = std::max(file->size, file->offset);
    return done;
}

// A store holds one handle at a time, so a handle lives in this slot and costs no allocation; only a handle
// opened while the slot is taken (another thread's, a reader's) comes from the heap.
cc_file handle_slot;
std::atomic<bool> handle_slot_taken{false};

cc_file *new_handle(int descriptor, off_t size) {
    if (!handle_slot_taken.exchange(true, std::memory_order_acquire)) {
        handle_slot = {descriptor, 0, size};
        return &handle_slot;
    }
    return new (std::nothrow) cc_file{descriptor, 0, size};
}

void free_handle(cc_file *file) {
    if (file == &handle_slot) {
        handle_slot_taken.store(false, std::memory_order_release);
    } else {
        delete file;
    }
}

bool item_bytes(std::size_t size, std::size_t count, std::size_t &total) {
    return size != 0 && !__builtin_mul_overflow(size, count, &total);
}

}  // namespace

posix_system_calls &system_calls() { return current_calls; }
const posix_system_calls &real_system_calls() { return real_calls; }

cc_file *cc_lock_open_ex2(const char *path, const char *mode, int create_permissions, int retry_pause_ms,
                          int retry_limit_ms) {
    const std::optional<open_mode> parsed = parse_mode(mode);
    if (!parsed) return nullptr;
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> give_up;
    for (;;) {
        off_t size = 0;
        const int descriptor = open_locked(path, *parsed, shared_permissions(create_permissions), size);
        if (descriptor >= 0) {
            cc_file *file = new_handle(descriptor, size);
            if (file == nullptr) system_calls().close(descriptor);
            return file;
        }
        if (!resources_short(errno)) return nullptr;
        const clock::time_point now = clock::now();
        if (!give_up) give_up = now + std::chrono::milliseconds(retry_limit_ms);
        if (now >= *give_up) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(retry_pause_ms));
    }
}

long CCFSEEK(cc_file *file, long offset, int origin) {
    off_t base = 0;
    if (origin == 1) {
        base = file->offset;
    } else if (origin == 2) {
        base = file->size;
    } else if (origin != 0) {
        return -1;
    }
    off_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    file->offset = target;
    return 0;
}

long CCFTELL(cc_file *file) { return file->offset > LONG_MAX ? -1 : static_cast<long>(file->offset); }

std::size_t CCFREADBASE(void *buffer, std::size_t size, std::size_t count, cc_file *file) {
    std::size_t total = 0;
    if (!item_bytes(size, count, total)) return 0;
    auto *bytes = static_cast<char *>(buffer);
    return transfer(file, total, [&](std::size_t done, std::size_t left, off_t at) {
               return system_calls().pread(file->descriptor, bytes + done, left, at);
           }) / size;
}

std::size_t CCFWRITEBASE(const void *buffer, std::size_t size, std::size_t count, cc_file *file) {
    std::size_t total = 0;
    if (!item_bytes(size, count, total)) return 0;
    const auto *bytes = static_cast<const char *>(buffer);
    return transfer(file, total, [&](std::size_t done, std::size_t left, off_t at) {
               return system_calls().pwrite(file->descriptor, bytes + done, left, at);
           }) / size;
}

int cc_lock_close(cc_file *file) {
    // Closing the only descriptor of the open file description releases its lock.
    const int result = system_calls().close(file->descriptor);
    free_handle(file);
    return result == 0 ? 0 : -1;
}

}  // namespace zephlog::platform
