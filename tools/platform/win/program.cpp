#include "platform/program.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace zephlog::platform {
namespace {

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
    return out;
}

// One argument as the Microsoft runtime's command-line parser reads it back: quoted when it holds a space, tab or
// quote (or is empty), quotes escaped with a backslash, and the backslashes before a quote doubled.
std::wstring quoted(const std::wstring &argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// The environment block of the new process: this one's variables with `additions` put in (names compared without
// regard to case, as Windows does), each "NAME=value" ending in a NUL, the block in another.
std::wstring environment_block(const environment_additions &additions) {
    std::vector<std::wstring> variables;
    wchar_t *strings = GetEnvironmentStringsW();
    for (const wchar_t *variable = strings; *variable != L'\0'; variable += wcslen(variable) + 1) {
        const std::wstring text = variable;
        const std::wstring name = text.substr(0, text.find(L'=', 1));  // "=C:=C:\..." names start with '='
        const bool replaced = std::any_of(additions.begin(), additions.end(), [&](const auto &added) {
            return CompareStringOrdinal(wide(added.first).c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
        });
        if (!replaced) variables.push_back(text);
    }
    FreeEnvironmentStringsW(strings);
    for (const auto &[name, value] : additions) variables.push_back(wide(name) + L"=" + wide(value));
    std::wstring block;
    for (const std::wstring &variable : variables) block += variable + L'\0';
    return block + L'\0';
}

}  // namespace

std::string program_end::describe() const { return "exited with status " + std::to_string(status); }

std::string find_program(const std::string &name) {
    if (name.empty()) throw std::runtime_error("cannot run a program without a name");
    // As CreateProcess finds a program: ".exe" added to a name without an extension, the directories searched in
    // the system's order (those of PATH last).
    const std::wstring wide_name = wide(name);
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = SearchPathW(nullptr, wide_name.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                         found.data(), nullptr);
        if (length == 0) throw std::runtime_error("cannot run " + name + ": not found");
        if (length < found.size()) {
            found.resize(length);
            break;
        }
        found.resize(length);
    }
    const DWORD attributes = GetFileAttributesW(found.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw std::runtime_error("cannot run " + name + ": it is a directory");
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, found.c_str(), static_cast<int>(found.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, found.c_str(), static_cast<int>(found.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

struct running_program::process {
    HANDLE handle = nullptr;
    HANDLE job = nullptr;  // the program and what it starts; closing the last handle on it ends them all
    std::optional<program_end> end;
};

namespace {

// A job whose processes end when its last handle closes: this process's, when it exits however it exits.
HANDLE job_ending_with_this_process() {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

running_program::running_program(const std::vector<std::string> &command, const environment_additions &environment)
    : process_(std::make_unique<process>()) {
    if (command.empty()) throw std::runtime_error("no program to run");
    const std::wstring program = wide(find_program(command.front()));
    std::wstring line;
    for (const std::string &word : command) line += (line.empty() ? L"" : L" ") + quoted(wide(word));
    std::wstring block = environment_block(environment);
    process_->job = job_ending_with_this_process();
    if (process_->job == nullptr) {
        throw std::runtime_error("cannot run " + command.front() + ": no job object: error " +
                                 std::to_string(GetLastError()));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                          OPEN_EXISTING, 0, nullptr);
    startup.hStdInput = null_input;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that nothing it starts escapes the job; a process group of its own, so
    // that a console's Ctrl-C reaches the command, which then ends it.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, block.data(),
                                        nullptr, &startup, &info);
    DWORD error = GetLastError();
    if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
    if (started && !AssignProcessToJobObject(process_->job, info.hProcess)) {
        error = GetLastError();
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        CloseHandle(process_->job);
        throw std::runtime_error("cannot run " + command.front() + ": no job for it: error " + std::to_string(error));
    }
    if (!started) {
        CloseHandle(process_->job);
        throw std::runtime_error("cannot run " + command.front() + ": error " + std::to_string(error));
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process_->handle = info.hProcess;
}

running_program::~running_program() {
    if (!process_->end) end(std::chrono::milliseconds(0));
    CloseHandle(process_->handle);
    CloseHandle(process_->job);
}

std::optional<program_end> running_program::wait(std::chrono::milliseconds span) {
    if (process_->end) return process_->end;
    if (WaitForSingleObject(process_->handle, static_cast<DWORD>(span.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process_->handle, &status);
    process_->end = program_end{static_cast<int>(status), 0};
    return process_->end;
}

// Console programs in a group of their own take no Ctrl-C from another console's process: they are terminated,
// with what they started, without a grace.
program_end running_program::end(std::chrono::milliseconds) {
    if (process_->end) return *process_->end;
    TerminateJobObject(process_->job, 1);
    return *wait(std::chrono::hours(24));
}

}  // namespace zephlog::platform
