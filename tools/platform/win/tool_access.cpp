// The rights hints and the check before a store on Windows. The rights are in the file's access control list,
// which only an administrator or the owner changes: the hint names the file and the command that grants them.
#include "platform/tool_services.h"
#include "platform/services.h"
#include "platform/win/error_text.h"

#include <windows.h>

#include <array>
#include <filesystem>

namespace zephlog::platform {

std::string error_text(unsigned long error) {
    char *text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string out = length != 0 ? std::string(text, length) : "system error " + std::to_string(error);
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
    return out;
}

namespace {

std::string directory_of(const std::string &path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// Opens `path` as the library (write) or the reader (read) does; the system's error when it cannot.
DWORD open_error(const std::string &path, access_kind kind) {
    const bool writing = kind == access_kind::write;
    const HANDLE handle =
        CreateFileA(path.c_str(), writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | (writing ? 0 : FILE_SHARE_DELETE), nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(handle);
    return ERROR_SUCCESS;
}

}  // namespace

std::string rights_hint(const std::string &path, access_kind kind) {
    // A directory refuses a plain open as "access denied" too: that is no question of rights.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    const DWORD error = open_error(path, kind);
    if (error == ERROR_PATH_NOT_FOUND && kind == access_kind::write) return log_file_fix(path);
    if (error != ERROR_ACCESS_DENIED) return {};
    const bool reading = kind == access_kind::read;
    std::array<char, 257> user{};  // UNLEN + 1
    DWORD size = static_cast<DWORD>(user.size());
    const std::string name = GetUserNameA(user.data(), &size) ? user.data() : "%USERNAME%";
    return std::string(reading ? "reading needs read rights on " : "logging needs read and write rights on ") +
           path + ".\nTo fix it, run as administrator or as its owner:\n    icacls \"" + path + "\" /grant \"" + name +
           ":" + (reading ? "R" : "M") + "\"\nthen run the command again.";
}

std::optional<std::string> cannot_log_to(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return error_text(error);
        const std::string directory = directory_of(path);
        const DWORD directory_attributes = GetFileAttributesA(directory.c_str());
        if (directory_attributes == INVALID_FILE_ATTRIBUTES) {
            return "cannot reach the directory " + directory + ": " + error_text(GetLastError());
        }
        if ((directory_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return directory + " is not a directory";
        return {};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string("not a regular file");
    if (const DWORD error = open_error(path, access_kind::write); error != ERROR_SUCCESS) return error_text(error);
    return {};
}

}  // namespace zephlog::platform
