// The services of composition and the entry points on Windows: the system's own string loader, message
// formatter, error box and C runtime clock.
//
// String tables: a module's strings are its STRINGTABLE resource (an .rc file compiled into it); a module handle
// is its HINSTANCE, null the program itself.
#include "platform/services.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace zephlog::platform {
namespace {

// The system formatter reads one argument per insert number, whatever the list holds: an insert beyond the list
// reads past it. It is only ever given templates that the portable expander accepted, which refuses such inserts
// (and conversions that would read a string as a number), with at most this many inserts.
constexpr std::size_t max_inserts = 9;

bool format_message(const char *tmpl, std::span<const std::string_view> inserts, std::span<char> out,
                    std::size_t &length) {
    std::array<std::string, max_inserts> texts;  // the formatter wants NUL-terminated strings
    std::array<DWORD_PTR, max_inserts> arguments{};
    for (std::size_t i = 0; i < inserts.size(); ++i) {
        texts[i] = inserts[i];
        arguments[i] = reinterpret_cast<DWORD_PTR>(texts[i].c_str());
    }
    char *result = nullptr;
    const DWORD formatted = FormatMessageA(
        FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, tmpl, 0, 0,
        reinterpret_cast<char *>(&result), 0, reinterpret_cast<va_list *>(arguments.data()));
    if (result == nullptr) return false;
    std::unique_ptr<char, decltype(&LocalFree)> owned(result, &LocalFree);  // freed as soon as it is copied
    std::copy_n(result, std::min<std::size_t>(formatted, out.size()), out.data());
    length = formatted;
    return formatted != 0;
}

}  // namespace

void load_strings(module_handle module, std::span<const string_request> requests) {
    for (const string_request &request : requests) {
        if (request.buffer.empty()) continue;
        request.buffer[0] = '\0';  // stays empty when the module lacks the string
        LoadStringA(static_cast<HINSTANCE>(module), request.id, request.buffer.data(),
                    static_cast<int>(request.buffer.size()));
    }
}

bool system_expand(std::string_view tmpl, std::span<const std::string_view> inserts, std::span<char> out,
                   std::size_t &length) {
    return inserts.size() <= max_inserts && format_message(std::string(tmpl).c_str(), inserts, out, length);
}

bool has_system_formatter() { return true; }

// The runtime's 32-bit clock, taken from its 64-bit one: mingw-w64's x86-64 runtime has no _time32. Like the
// 32-bit clock, it gives -1 once the time no longer fits.
std::int32_t system_clock_now() {
    const __time64_t now = _time64(nullptr);
    if (now < 0 || now > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(now);
}

local_time to_local_time(std::int32_t time) {
    // The runtime refuses times before 1970, the clock's -1 among them. The calendar repeats every 400 years, so
    // such a time is broken down 400 years later and its year moved back, as other systems show it.
    constexpr __time64_t four_centuries = 146097LL * 24 * 60 * 60;
    constexpr int four_centuries_years = 400;
    __time64_t value = time;
    int year_shift = 0;
    std::tm parts{};
    _tzset();
    if (_localtime64_s(&parts, &value) != 0) {
        value += four_centuries;
        year_shift = four_centuries_years;
        if (_localtime64_s(&parts, &value) != 0) parts = std::tm{};
    }
    return {parts.tm_year + 1900 - year_shift, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
            parts.tm_sec};
}

std::string last_error_text() {
    const DWORD code = GetLastError();
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
    std::string reason(text, length);
    return (reason.empty() ? "system error" : reason) + " (error " + std::to_string(code) + ")";
}

// Windows has no setuid programs: a process's environment is its own user's.
const char *trusted_environment(const char *name) {
    thread_local std::array<char, 32768> value;  // the longest value Windows keeps, and its NUL
    const DWORD length = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size()) return nullptr;
    return value.data();
}

// The folder's rights are inherited by the file the library creates in it.
std::string log_file_fix(const std::string &path) {
    const std::size_t separator = path.find_last_of("\\/");
    const std::string folder = separator == std::string::npos ? "." : path.substr(0, separator);
    std::array<char, 257> user{};  // UNLEN + 1
    DWORD size = static_cast<DWORD>(user.size());
    const std::string name = GetUserNameA(user.data(), &size) ? user.data() : "%USERNAME%";
    return "To fix it, run as administrator:\n    mkdir \"" + folder + "\"\n    icacls \"" + folder + "\" /grant \"" +
           name + ":(OI)(CI)M\"\nthen start the program again. Or set ZEPHLOG_LOG_FILE to a file this program may "
           "write.";
}

void fatal_exit(const char *text) {
    static constexpr const char *caption = "Fatal Error";
    // As on other systems the text also reaches standard error, for programs run from a console or a script. It
    // is written as it is: the entry line already ends in CR LF, which the runtime's text mode would widen again.
    std::string line = std::string(caption) + ": " + text;
    if (line.back() != '\n') line += '\n';
    std::fflush(stderr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    // The box waits for the user; without a display (Wine in CI) it returns at once.
    MessageBoxA(nullptr, text, caption, MB_TASKMODAL | MB_ICONERROR);
    std::exit(-1);
}

// Windows processes do not fork.
void on_fork(void (*)(), void (*)(), void (*)()) {}

}  // namespace zephlog::platform

// The library has no application object and does nothing when it is loaded or unloaded.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
