// The files the command keeps on Windows: new files with unique names, and the lock that gives a cursor file to
// one process at a time.
#include "platform/tool_services.h"

#include <windows.h>

#include <atomic>

namespace zephlog::platform {
namespace {

// Maps the Windows errors that the callers' contracts name to portable codes, so a missing file
// and a missing path both become no_such_file_or_directory. Any other error keeps its own number
// in the system category.
std::error_code system_error(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
    default: return {static_cast<int>(error), std::system_category()};
    }
}

// The lock covers one byte far past the process id, so that others can still read the id while it is held.
constexpr DWORD lock_offset_high = 1;

}  // namespace

void make_standard_streams_valid() {}

std::error_code write_new_file(const std::string &prefix, const std::string &text, std::string &made) {
    static std::atomic<unsigned> counter{0};
    // Each attempt builds a name from the process id, the milliseconds since boot and a
    // per-process counter, so prefix "cur." gives something like "cur.4120-987654-0". A name that
    // exists already moves on to the next counter value. After 100 taken names it gives up with
    // file_exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount64()) + "-" + std::to_string(counter++);
        // CREATE_NEW: never a file that exists, whoever made it.
        const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return system_error(GetLastError());
        }
        DWORD wrote = 0;
        // The write counts only when every byte went out and was flushed to the disk.
        const bool written = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
                             wrote == text.size() && FlushFileBuffers(file);
        // Read before CloseHandle and DeleteFileA, which could change the last error.
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (!written) {
            // Removes the partly written file, so that a failure leaves nothing behind.
            DeleteFileA(name.c_str());
            return system_error(error);
        }
        made = name;
        return {};
    }
    return std::make_error_code(std::errc::file_exists);
}

file_lock::~file_lock() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::error_code file_lock::take(const std::string &path, std::string &holder) {
    // OPEN_ALWAYS creates the file when it is missing. Shared read and write let a process that
    // fails to get the lock still open the file and read the holder's id.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return system_error(GetLastError());
    OVERLAPPED far_byte{};
    far_byte.OffsetHigh = lock_offset_high;
    // Locks the one byte at offset 2^32 without waiting, leaving the id's bytes readable.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
        const DWORD error = GetLastError();
        char text[32] = {};
        DWORD got = 0;
        // Reads at most 31 bytes of the id, then strips the "\r\n" written after it below.
        if (ReadFile(file, text, sizeof text - 1, &got, nullptr)) holder.assign(text, got);
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r')) holder.pop_back();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
                   ? std::make_error_code(std::errc::resource_unavailable_try_again)
                   : system_error(error);
    }
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
    DWORD wrote = 0;
    // The new handle stands at offset 0, so SetEndOfFile empties the file first, and a longer old
    // id leaves no digits behind.
    if (!SetEndOfFile(file) || !WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &wrote, nullptr)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return system_error(error);
    }
    // Kept for the object's life; closing it in the destructor releases the lock.
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return {};
}

}  // namespace zephlog::platform
