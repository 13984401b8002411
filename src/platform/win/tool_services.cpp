// The zephlog command's services on Windows: the shared read lock, change notifications and the console's stop
// events.
#include "platform/tool_services.h"

#include <windows.h>

#include <csignal>
#include <thread>

namespace zephlog::platform {

// --- Reading the log file back ------------------------------------------------------------------------------------

namespace {

std::error_code system_error(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
    default: return {static_cast<int>(error), std::system_category()};
    }
}

struct handle_closer {
    HANDLE handle;
    ~handle_closer() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// The writer's lock covers every possible byte, so a shared lock over them all waits for it, and it for us.
std::error_code lock_shared(HANDLE handle, int wait_ms) {
    const ULONGLONG give_up = GetTickCount64() + static_cast<ULONGLONG>(wait_ms < 0 ? 0 : wait_ms);
    for (;;) {
        OVERLAPPED from_start{};
        if (LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_start)) return {};
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return system_error(error);
        if (GetTickCount64() >= give_up) return std::make_error_code(std::errc::device_or_resource_busy);
        Sleep(1);
    }
}

std::error_code read_up_to(HANDLE handle, std::size_t limit, std::vector<std::uint8_t> &bytes) {
    bytes.resize(limit);
    std::size_t done = 0;
    while (done < limit) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(limit - done, 1u << 20));
        DWORD got = 0;
        if (!ReadFile(handle, bytes.data() + done, want, &got, nullptr)) return system_error(GetLastError());
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return {};
}

}  // namespace

std::error_code read_file_shared(const char *path, std::size_t limit, int wait_ms, std::vector<std::uint8_t> &bytes) {
    bytes.clear();
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    const handle_closer file{CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return system_error(GetLastError());
    if (GetFileType(file.handle) != FILE_TYPE_DISK) return std::make_error_code(std::errc::invalid_argument);
    if (std::error_code locked = lock_shared(file.handle, wait_ms)) return locked;
    return read_up_to(file.handle, limit, bytes);  // the lock goes with the handle
}

// --- Stop events and the change watch -----------------------------------------------------------------------------

namespace {

volatile std::sig_atomic_t stop_flag = 0;

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    stop_flag = 1;
    return TRUE;
}

extern "C" void on_stop_signal(int) { stop_flag = 1; }

constexpr DWORD look_interval_ms = 1000;
constexpr DWORD stop_check_ms = 50;

}  // namespace

void catch_stop_signals() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    std::signal(SIGTERM, on_stop_signal);
}

bool stop_requested() { return stop_flag != 0; }

// A change notification on the file's directory: it fires for any file there, which only costs a look too many.
struct change_watch::watcher {
    HANDLE notification = INVALID_HANDLE_VALUE;
    ~watcher() {
        if (notification != INVALID_HANDLE_VALUE) FindCloseChangeNotification(notification);
    }
};

change_watch::change_watch(const std::string &path) : watcher_(std::make_unique<watcher>()) {
    const std::size_t cut = path.find_last_of("\\/");
    const std::string directory = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    constexpr DWORD changes = FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME;
    watcher_->notification = FindFirstChangeNotificationA(directory.c_str(), FALSE, changes);
}

change_watch::~change_watch() = default;

bool change_watch::wait() {
    // Short rounds, so that a stop request is noticed soon; without a notification this is a plain poll.
    for (DWORD waited = 0; waited < look_interval_ms; waited += stop_check_ms) {
        if (stop_requested()) return false;
        const HANDLE notification = watcher_->notification;
        if (notification == INVALID_HANDLE_VALUE) {
            Sleep(stop_check_ms);
            continue;
        }
        if (WaitForSingleObject(notification, stop_check_ms) == WAIT_OBJECT_0) {
            FindNextChangeNotification(notification);
            break;
        }
    }
    return !stop_requested();
}

}  // namespace zephlog::platform
