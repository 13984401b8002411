// The zephlog command's services on Windows: the shared read lock, file identities, change notifications, the
// console's stop events, text on the console, and the cursor file's lock and new files. The writes and renames of
// the command's own files go through file_calls.h, so that a test can fail them.
#include "platform/tool_services.h"

#include "platform/win/file_calls.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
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

// NTFS's file index carries a sequence number that changes when its record is used for another file, so the index
// alone tells a new file from a removed one. The creation time would add nothing, and Wine gives the Unix change
// time in its place, which every store moves.
std::optional<file_identity> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) return {};
    const std::uint64_t index = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    return file_identity{information.dwVolumeSerialNumber, index, 0};
}

}  // namespace

// Under the shared lock a whole copy costs the writers little: no earlier copy is brought up to date here.
std::error_code read_file_shared(const char *path, std::size_t limit, int wait_ms, std::vector<std::uint8_t> &bytes,
                                 const changing_copies *, read_facts *facts, const file_identity *) {
    bytes.clear();
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    const handle_closer file{CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return system_error(GetLastError());
    if (GetFileType(file.handle) != FILE_TYPE_DISK) return std::make_error_code(std::errc::invalid_argument);
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file.handle, &length)) return system_error(GetLastError());
    if (facts != nullptr) {
        *facts = {static_cast<std::uint64_t>(length.QuadPart), identity_of(file.handle).value_or(file_identity{})};
    }
    if (static_cast<std::uint64_t>(length.QuadPart) > limit) return std::make_error_code(std::errc::file_too_large);
    if (std::error_code locked = lock_shared(file.handle, wait_ms)) return locked;
    return read_up_to(file.handle, limit, bytes);  // the lock goes with the handle
}

std::optional<file_identity> identify_file(const std::string &path, std::error_code *why) {
    // Only the attributes are asked for, with every sharing flag: this open never stands in a writer's way.
    const handle_closer file{CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    std::optional<file_identity> identity;
    if (file.handle != INVALID_HANDLE_VALUE) identity = identity_of(file.handle);
    if (!identity && why != nullptr) *why = system_error(GetLastError());
    return identity;
}

std::string host_name() {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return {};
    return name;
}

std::string default_catalog_path() {
    const char *data = std::getenv("ProgramData");
    return data == nullptr || *data == '\0' ? std::string() : std::string(data) + "\\zephlog\\catalog";
}

// --- Text on the console ------------------------------------------------------------------------------------------

namespace {

// Writes the UTF-8 it is given to a console as UTF-16, which the console shows whatever its code page. A sequence
// cut by the end of the buffer waits for its other bytes.
class console_buffer : public std::streambuf {
public:
    explicit console_buffer(HANDLE console) : console_(console) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    int sync() override {
        const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
        const std::size_t whole = whole_sequences(pending);
        const int wide_length = MultiByteToWideChar(CP_UTF8, 0, buffer_, static_cast<int>(whole), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, buffer_, static_cast<int>(whole), wide.data(), wide_length);
        DWORD written = 0;
        const bool ok = wide.empty() || WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written,
                                                      nullptr);
        std::char_traits<char>::move(buffer_, buffer_ + whole, pending - whole);
        setp(buffer_, buffer_ + sizeof buffer_);
        pbump(static_cast<int>(pending - whole));
        return ok ? 0 : -1;
    }

private:
    // How many of the first `length` bytes end on a sequence's end; at most three bytes of a sequence wait.
    std::size_t whole_sequences(std::size_t length) const {
        for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
            const auto byte = static_cast<unsigned char>(buffer_[length - back]);
            if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
            const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return needed > back ? length - back : length;
        }
        return length;
    }

    HANDLE console_;
    char buffer_[4096];
};

bool is_console(HANDLE handle, DWORD &mode) { return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode); }

// Sends `stream` to the console behind `which` as wide text; false when it is no console.
bool route_to_console(std::ostream &stream, DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (!is_console(handle, mode)) return false;
    // The colours are ANSI escapes, which a console takes once asked to.
    SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    stream.flush();
    stream.rdbuf(new console_buffer(handle));  // kept until the end: the runtime flushes the stream at exit
    return true;
}

}  // namespace

void prepare_standard_output() {
    // Pipes and files get the bytes as on Linux: line feeds stay line feeds.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    route_to_console(std::cout, STD_OUTPUT_HANDLE);
    route_to_console(std::cerr, STD_ERROR_HANDLE);
}

bool output_is_terminal() {
    DWORD mode = 0;
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE), mode);
}

std::error_code read_standard_input(std::size_t limit, std::vector<std::uint8_t> &bytes) {
    _setmode(_fileno(stdin), _O_BINARY);  // the bytes of the file, not text with CR LF made LF
    bytes.assign(limit, 0);
    const std::size_t got = std::fread(bytes.data(), 1, limit, stdin);
    if (std::ferror(stdin)) return {errno, std::generic_category()};
    bytes.resize(got);
    return {};
}

// --- Stop events and the change watch -----------------------------------------------------------------------------

namespace {

// Set by a signal (or, on Windows, the console's own thread) and read by every thread of the command (forward reads
// and sends on two): an atomic that needs no lock, so that setting it in a signal handler is safe.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    stop_flag = true;
    return TRUE;
}

extern "C" void on_stop_signal(int) { stop_flag = true; }

constexpr DWORD look_interval_ms = 1000;
constexpr DWORD stop_check_ms = 50;

// For the tests alone: with ZEPHLOG_TEST_NOTIFICATION_ONLY set, a wait ends on a change notification only, never
// after the second, so that a notification that does not come shows as a follow that prints nothing.
bool notification_only() {
    static const bool only = std::getenv("ZEPHLOG_TEST_NOTIFICATION_ONLY") != nullptr;
    return only;
}

}  // namespace

void catch_stop_signals() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    std::signal(SIGTERM, on_stop_signal);
}

bool stop_requested() { return stop_flag; }

void request_stop() { stop_flag = true; }

std::atomic<bool> reload_flag{false};  // set by the service's control handler, on a thread of its own

void catch_reload_signal() {}

void request_reload() { reload_flag = true; }

bool take_reload_request() { return reload_flag.exchange(false); }

// A change notification on the file's directory: it fires for any file there, which only costs a look too many.
struct change_watch::watcher {
    std::string directory;
    HANDLE notification = INVALID_HANDLE_VALUE;

    // Asks for notifications when there are none yet: the directory may have come into being since.
    void arm() {
        if (notification != INVALID_HANDLE_VALUE) return;
        constexpr DWORD changes =
            FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME;
        notification = FindFirstChangeNotificationA(directory.c_str(), FALSE, changes);
    }
    ~watcher() {
        if (notification != INVALID_HANDLE_VALUE) FindCloseChangeNotification(notification);
    }
};

change_watch::change_watch(const std::string &path) : watcher_(std::make_unique<watcher>()) {
    const std::size_t cut = path.find_last_of("\\/");
    watcher_->directory = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    watcher_->arm();
}

change_watch::~change_watch() = default;

bool change_watch::wait() {
    watcher_->arm();
    // Short rounds, so that a stop request is noticed soon; without a notification this is a plain poll.
    for (DWORD waited = 0; notification_only() || waited < look_interval_ms; waited += stop_check_ms) {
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

// --- Files the command keeps -------------------------------------------------------------------------------------

namespace {

// The lock covers one byte far past the process id, so that others can still read the id while it is held.
constexpr DWORD lock_offset_high = 1;

const win_file_calls real_writes{WriteFile, MoveFileExA};
win_file_calls current_writes = real_writes;

// Why `text` could not all be written; nothing once it was. A write that takes nothing without saying why is an
// I/O error: the file is short, and must never be taken for a whole one.
std::error_code write_all(HANDLE file, const std::string &text) {
    for (std::size_t done = 0; done < text.size();) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, MAXDWORD));
        DWORD wrote = 0;
        SetLastError(ERROR_SUCCESS);
        const bool written = file_calls().write_file(file, text.data() + done, want, &wrote, nullptr);
        const DWORD error = GetLastError();
        if (!written && error != ERROR_SUCCESS) return system_error(error);
        if (!written || wrote == 0) return std::make_error_code(std::errc::io_error);
        done += wrote;
    }
    return {};
}

}  // namespace

win_file_calls &file_calls() { return current_writes; }
const win_file_calls &real_file_calls() { return real_writes; }

void make_standard_streams_valid() {}

void forget_new_file() {}

// As rename() does on POSIX systems: a file of the new name is replaced, and the move is on the disk when it returns.
// The names are the ANSI code page's, as write_new_file() made the file with.
std::error_code rename_file(const std::string &from, const std::string &to) {
    if (file_calls().move_file(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    return system_error(GetLastError());
}

// Windows ends a process without running handlers for the signals POSIX systems send, and has no file size
// limit signal: nothing to set up.
void remove_new_file_on_signals() {}

std::error_code write_new_file(const std::string &prefix, const std::string &text, std::string &made, int) {
    static std::atomic<unsigned> counter{0};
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
        std::error_code error = write_all(file, text);
        if (!error && !FlushFileBuffers(file)) error = system_error(GetLastError());
        CloseHandle(file);  // after the reason was taken: it would change the last error
        if (error) {
            DeleteFileA(name.c_str());
            return error;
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
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return system_error(GetLastError());
    OVERLAPPED far_byte{};
    far_byte.OffsetHigh = lock_offset_high;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
        const DWORD error = GetLastError();
        char text[32] = {};
        DWORD got = 0;
        if (ReadFile(file, text, sizeof text - 1, &got, nullptr)) holder.assign(text, got);
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r')) holder.pop_back();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
                   ? std::make_error_code(std::errc::resource_unavailable_try_again)
                   : system_error(error);
    }
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
    DWORD wrote = 0;
    if (!SetEndOfFile(file) || !WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &wrote, nullptr)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return system_error(error);
    }
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return {};
}

// The file is open without FILE_SHARE_DELETE, so nobody removes or replaces it while it is held.
std::error_code file_lock::keep(const std::string &path, std::string &holder) {
    if (handle_ != -1) return {};
    return take(path, holder);
}

}  // namespace zephlog::platform
