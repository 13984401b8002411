// The services the zephlog command takes from the operating system: reading the log file between two stores
// with a time limit, waiting for it to change, and ending on a signal. posix/ and win/ implement them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace zephlog::platform {

// Reads up to `limit` bytes from the start of the regular file at `path` into `bytes`, as the file stands between
// two stores, so the bytes never show a half-stored entry. Opens the file read-only; never creates it or changes
// it. On POSIX systems it takes no lock at all (it copies the file until two copies agree with no writer's lock
// held in between), so a reader, even a stopped one, never holds a writer up; on Windows it takes the shared
// lock for the one copy. Gives up after `wait_ms` while writers keep the file busy.
// Returns an empty code on success; otherwise no_such_file_or_directory, permission_denied, is_a_directory,
// invalid_argument (not a regular file), device_or_resource_busy (still busy), or the system's code.
std::error_code read_file_shared(const char *path, std::size_t limit, int wait_ms, std::vector<std::uint8_t> &bytes);

// Makes an interrupt (Ctrl-C) or a termination request ask for a stop instead of ending the process at once.
void catch_stop_signals();
bool stop_requested();

// Waits for the file at a path to change.
class change_watch {
public:
    // Watches `path` with the system's change notification where it has one, and polls otherwise.
    explicit change_watch(const std::string &path);
    ~change_watch();
    change_watch(const change_watch &) = delete;
    change_watch &operator=(const change_watch &) = delete;

    // Returns when the file may have changed: after a change was seen, or after at most a second in any case
    // (a file replaced by another is seen that way). Returns false instead when a stop was requested.
    bool wait();

private:
    struct watcher;
    std::unique_ptr<watcher> watcher_;
};

}  // namespace zephlog::platform
