// The services of composition and the entry points on POSIX systems (Linux with glibc).
//
// String tables: a module defines the exported array `zephlog_string_table` (zephlog_strings.h). A module handle
// is what dlopen returned for the module, null the program itself. The table is looked up in that module only:
// the handle is first checked against the loader's list of loaded objects, so that a stale or invented handle
// gives empty strings instead of a crash, and a table found through the module's dependencies is ignored.
#include "platform/services.h"

#include "zephlog_strings.h"

#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

extern char **environ;

namespace zephlog::platform {

namespace {

// glibc's dlopen handles are the loader's link_map entries: a valid handle is one of them.
link_map *loaded_object(module_handle module) {
    void *program = dlopen(nullptr, RTLD_LAZY);
    if (program == nullptr) return nullptr;
    link_map *first = nullptr;
    const bool listed = dlinfo(program, RTLD_DI_LINKMAP, &first) == 0;
    dlclose(program);
    if (!listed) return nullptr;
    if (module == nullptr) return first;
    for (link_map *object = first; object != nullptr; object = object->l_next) {
        if (static_cast<void *>(object) == module) return object;
    }
    return nullptr;
}

const zephlog_string *string_table_of(module_handle module) {
    link_map *object = loaded_object(module);
    if (object == nullptr) return nullptr;
    void *symbol = dlsym(object, ZEPHLOG_STRING_TABLE_SYMBOL);
    if (symbol == nullptr) return nullptr;
    Dl_info info;
    link_map *owner = nullptr;
    if (dladdr1(symbol, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP) == 0 || owner != object) {
        return nullptr;
    }
    return static_cast<const zephlog_string *>(symbol);
}

// Finding a table takes several loader calls per logging call. The answer for a handle changes only when objects
// are loaded or unloaded, which the loader counts; so the last answer is kept with the counts it was found under
// and used again while they are unchanged. A handle that was unloaded since is thus looked up afresh.
struct loader_counts {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool operator==(const loader_counts &) const = default;
};

int read_loader_counts(dl_phdr_info *info, std::size_t size, void *counts) {
    if (size < offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) return -1;
    *static_cast<loader_counts *>(counts) = {info->dlpi_adds, info->dlpi_subs};
    return 1;  // every entry carries the same counts: the first one is enough
}

const zephlog_string *cached_string_table(module_handle module) {
    static std::mutex lock;
    static std::optional<std::pair<loader_counts, module_handle>> last_key;
    static const zephlog_string *last_table = nullptr;
    loader_counts counts;
    if (dl_iterate_phdr(read_loader_counts, &counts) != 1) return string_table_of(module);
    const std::scoped_lock hold(lock);
    const std::pair key{counts, module};
    if (last_key != key) {
        last_table = string_table_of(module);
        last_key = key;
    }
    return last_table;
}

const char *find_string(const zephlog_string *table, unsigned id) {
    for (; table != nullptr && table->id != 0; ++table) {
        if (table->id == id) return table->text;
    }
    return nullptr;
}

void copy_cut(const char *text, std::span<char> buffer) {
    if (buffer.empty()) return;
    const std::size_t length = text == nullptr ? 0 : strnlen(text, buffer.size() - 1);
    std::memcpy(buffer.data(), text == nullptr ? "" : text, length);
    buffer[length] = '\0';
}

bool have_display() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// Runs a dialog program and waits for it; false when it could not be started.
bool run_dialog(char *const argv[]) {
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A host that ignores SIGCHLD has its children reaped by the system: waitpid waits for the dialog all the
        // same, then finds no status (ECHILD). The dialog did run, and the user has closed it.
        if (errno == ECHILD) return true;
        if (errno != EINTR) return false;
    }
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

void show_dialog(const char *caption, const char *text) {
    std::string title = caption;
    std::string body = text;
    std::string zenity_title = "--title=" + title;
    std::string zenity_text = "--text=" + body;
    char *zenity[] = {const_cast<char *>("zenity"), const_cast<char *>("--error"), const_cast<char *>("--no-markup"),
                      zenity_title.data(), zenity_text.data(), nullptr};
    if (run_dialog(zenity)) return;
    char *xmessage[] = {const_cast<char *>("xmessage"), const_cast<char *>("-center"), const_cast<char *>("-title"),
                        title.data(), body.data(), nullptr};
    run_dialog(xmessage);
}

// tzset reads TZ and, without it, stats the zone file: a few microseconds, most of a logging call's composition.
// It runs when TZ differs from what the last run saw, and otherwise at most once per second of the clock, so a
// changed zone file is still seen within a second.
void refresh_time_zone() {
    static std::mutex lock;
    // Never destroyed: exit handlers that run after the library's statics are gone may still log.
    static auto &last_tz = *new std::optional<std::string>();  // nullopt: TZ unset
    static std::time_t last_run = -1;
    const std::scoped_lock hold(lock);
    const char *tz = std::getenv("TZ");
    const std::time_t now = std::time(nullptr);
    const bool same_tz = tz == nullptr ? !last_tz : last_tz && *last_tz == tz;
    if (same_tz && now == last_run) return;
    last_tz = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
    last_run = now;
    tzset();
}

}  // namespace

void load_strings(module_handle module, std::span<const string_request> requests) {
    const zephlog_string *table = cached_string_table(module);
    for (const string_request &request : requests) copy_cut(find_string(table, request.id), request.buffer);
}

// No system message formatter: the portable expander's result is the prefix.
bool system_expand(std::string_view, std::span<const std::string_view>, std::string &) { return true; }

std::int32_t system_clock_now() {
    const std::time_t now = std::time(nullptr);
    if (now < 0 || now > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(now);
}

local_time to_local_time(std::int32_t time) {
    const std::time_t value = time;
    std::tm parts{};
    refresh_time_zone();  // localtime_r does not look at TZ by itself
    localtime_r(&value, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

void fatal_exit(const char *text) {
    static constexpr const char *caption = "Fatal Error";
    // The text always reaches standard error; a dialog is shown too where someone can close it.
    std::fprintf(stderr, "%s: %s", caption, text);
    const std::size_t length = std::strlen(text);
    if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
    if (have_display()) show_dialog(caption, text);
    std::exit(-1);
}

}  // namespace zephlog::platform
