// The services of composition and the entry points on POSIX systems (Linux with glibc).
//
// String tables: a module defines the exported array `zephlog_string_table` (zephlog_strings.h). A module handle
// is what dlopen returned for the module, null the program itself. The table is looked up in that module only:
// the handle is first checked against the loader's list of loaded objects, so that a stale or invented handle
// gives empty strings instead of a crash, and a table found through the module's dependencies is ignored. The
// program's own table is found once; another module's strings are copied while the loader keeps it loaded.
#include "platform/services.h"
#include "platform/posix/shell_commands.h"

#include "zephlog_strings.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <vector>

extern char **environ;

namespace zephlog::platform {

namespace {

// glibc's dlopen handles are the loader's link_map entries, and the first entry is the program, which is never
// unloaded: it is looked up once.
link_map *program_object() {
    static link_map *const program = [] {
        link_map *first = nullptr;
        void *self = dlopen(nullptr, RTLD_LAZY);
        if (self != nullptr && dlinfo(self, RTLD_DI_LINKMAP, &first) != 0) first = nullptr;
        if (self != nullptr) dlclose(self);
        return first;
    }();
    return program;
}

// The table that `object` itself defines, not one found through its dependencies; `object` must stay loaded
// while this runs.
const zephlog_string *own_string_table(link_map *object) {
    void *symbol = dlsym(object, ZEPHLOG_STRING_TABLE_SYMBOL);
    if (symbol == nullptr) return nullptr;
    Dl_info info;
    link_map *owner = nullptr;
    if (dladdr1(symbol, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP) == 0 || owner != object) {
        return nullptr;
    }
    return static_cast<const zephlog_string *>(symbol);
}

const zephlog_string *program_string_table() {
    static const zephlog_string *const table = program_object() != nullptr ? own_string_table(program_object())
                                                                           : nullptr;
    return table;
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

// Another module may be unloaded by another thread at any moment, so its strings are only read inside
// dl_iterate_phdr's callback: the loader holds its list lock there, and no object is unmapped until it returns.
// Finding a module's table takes several loader calls, which cannot run inside that callback; so the table is
// found outside it, with the loader's counts of loads and unloads at that moment, and used inside only while
// the counts are unchanged: then the module set, the table's module among it, is the one it was found in.
struct loader_counts {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool operator==(const loader_counts &) const = default;
};

bool has_counts(std::size_t size) {
    return size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(dl_phdr_info::dlpi_subs);
}

struct module_table {
    loader_counts counts;
    module_handle module = nullptr;
    const zephlog_string *table = nullptr;
    bool found = false;  // false: nothing looked up yet, or the last lookup went stale
};

// The last lookup. Callers serialise load_strings (the entry points' call lock), so it needs no lock of its own.
module_table last_lookup;

// Inside the callback: whether `module` is loaded, and the name to pin it by.
struct module_check {
    module_handle module;
    loader_counts counts;
    bool listed = false;
    std::array<char, PATH_MAX> name{};
};

int check_module(dl_phdr_info *info, std::size_t size, void *data) {
    auto &check = *static_cast<module_check *>(data);
    if (!has_counts(size)) return -1;
    check.counts = {info->dlpi_adds, info->dlpi_subs};
    for (link_map *object = program_object(); object != nullptr; object = object->l_next) {
        if (static_cast<void *>(object) != check.module) continue;
        check.listed = true;
        std::strncpy(check.name.data(), object->l_name != nullptr ? object->l_name : "", check.name.size() - 1);
        break;
    }
    return 1;  // one walk of the list is enough: stop after the first object
}

// Finds the table of `module`, holding the module loaded (a reference of its own, by name) while it looks. Should
// the application's own dlclose come in between, the module is unloaded when that reference goes, here.
module_table look_up(module_handle module) {
    module_check check{module, {}};
    module_table result{{}, module, nullptr, false};
    if (dl_iterate_phdr(check_module, &check) != 1) return result;
    result.counts = check.counts;
    result.found = true;  // an invalid handle has no table
    if (!check.listed) return result;
    if (module == program_object()) {
        result.table = program_string_table();
        return result;
    }
    void *pinned = dlopen(check.name.data(), RTLD_LAZY | RTLD_NOLOAD);
    if (pinned == module) result.table = own_string_table(static_cast<link_map *>(pinned));
    if (pinned != nullptr) dlclose(pinned);
    return result;
}

void copy_strings(const zephlog_string *table, std::span<const string_request> requests) {
    for (const string_request &request : requests) copy_cut(find_string(table, request.id), request.buffer);
}

struct copy_job {
    const module_table &lookup;
    std::span<const string_request> requests;
    bool copied = false;
};

int copy_while_loaded(dl_phdr_info *info, std::size_t size, void *data) {
    auto &job = *static_cast<copy_job *>(data);
    if (!has_counts(size)) return -1;
    if (job.lookup.counts == loader_counts{info->dlpi_adds, info->dlpi_subs}) {
        copy_strings(job.lookup.table, job.requests);
        job.copied = true;
    }
    return 1;
}

// A loader that keeps loading and unloading can outrun the lookups: after a few, the strings stay empty.
constexpr int lookup_attempts = 4;

void load_module_strings(module_handle module, std::span<const string_request> requests) {
    for (int attempt = 0; attempt < lookup_attempts; ++attempt) {
        if (!last_lookup.found || last_lookup.module != module) last_lookup = look_up(module);
        copy_job job{last_lookup, requests};
        if (dl_iterate_phdr(copy_while_loaded, &job) == 1 && job.copied) return;
        last_lookup.found = false;
    }
    copy_strings(nullptr, requests);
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

// The value of TZ, or null. The environment is searched only when it may have changed since the last search.
// setenv and unsetenv replace or move an entry, or add one at the end: so an entry found at the same place is
// still the current one, and without TZ, an environment of the same length ending in the same entry still has
// none.
const char *time_zone_variable() {
    static char **seen_environment = nullptr;
    static std::size_t seen_at = 0;       // TZ's place, or the length of an environment without it
    static const char *seen_entry = nullptr;  // TZ's entry, or the last entry of an environment without it
    static bool seen_tz = false;
    if (environ != nullptr && environ == seen_environment) {
        if (seen_tz && environ[seen_at] == seen_entry) return seen_entry + 3;
        if (!seen_tz && environ[seen_at] == nullptr && (seen_at == 0 || environ[seen_at - 1] == seen_entry)) {
            return nullptr;
        }
    }
    seen_environment = environ;
    seen_tz = false;
    seen_at = 0;
    seen_entry = nullptr;
    for (; environ != nullptr && environ[seen_at] != nullptr; ++seen_at) {
        const char *entry = environ[seen_at];
        seen_entry = entry;
        if (entry[0] == 'T' && entry[1] == 'Z' && entry[2] == '=') {  // a shorter entry stops at its NUL
            seen_tz = true;
            return seen_entry + 3;
        }
    }
    return nullptr;
}

// tzset reads TZ and, without it, stats the zone file: a few microseconds, most of a logging call's composition.
// It runs when TZ differs from what the last run saw, and otherwise at most once per second of the entry times,
// so a changed zone file is still seen within a second; true when it ran. Callers serialise it (the entry points'
// call lock).
bool refresh_time_zone(std::time_t now) {
    static constexpr std::size_t longest_kept = 255;  // a longer TZ is compared afresh, and tzset run, each time
    static std::array<char, longest_kept + 1> last_tz{};
    static bool tz_set = false;
    static bool tz_kept = false;
    static std::time_t last_run = std::numeric_limits<std::time_t>::min();  // no entry time: the first call reads
    const char *tz = time_zone_variable();
    const bool same_tz = tz == nullptr ? !tz_set : tz_set && tz_kept && std::strcmp(last_tz.data(), tz) == 0;
    if (same_tz && now == last_run) return false;
    tz_set = tz != nullptr;
    tz_kept = tz_set && std::strlen(tz) <= longest_kept;
    if (tz_kept) std::strcpy(last_tz.data(), tz);
    last_run = now;
    tzset();
    return true;
}

}  // namespace

void load_strings(module_handle module, std::span<const string_request> requests) {
    if (module == nullptr) {
        copy_strings(program_string_table(), requests);
    } else {
        load_module_strings(module, requests);
    }
}

// No system message formatter: the portable expander's result is the prefix.
bool system_expand(std::string_view, std::span<const std::string_view>, std::span<char>, std::size_t &) { return true; }

bool has_system_formatter() { return false; }

std::int32_t system_clock_now() {
    const std::time_t now = std::time(nullptr);
    if (now < 0 || now > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(now);
}

local_time to_local_time(std::int32_t time) {
    // Entries of one second share their local time: it is broken down again only for another second or zone.
    static std::int32_t last_time = -1;
    static local_time last_local{};
    const std::time_t value = time;
    const bool zone_read = refresh_time_zone(value);  // localtime_r does not look at TZ by itself
    if (!zone_read && time == last_time) return last_local;
    std::tm parts{};
    localtime_r(&value, &parts);
    last_time = time;
    last_local = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
    return last_local;
}

const char *trusted_environment(const char *name) { return secure_getenv(name); }

std::string last_error_text() { return std::strerror(errno); }

namespace {

// `path` from the root, so that the commands work from any directory.
std::string absolute(const std::string &path) {
    if (!path.empty() && path.front() == '/') return path;
    std::array<char, PATH_MAX> directory{};
    return getcwd(directory.data(), directory.size()) != nullptr ? std::string(directory.data()) + "/" + path : path;
}

std::string directory_of(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of_user(uid_t uid) {
    passwd entry{};
    passwd *found = nullptr;
    std::array<char, 4096> buffer{};
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string(uid);
}

}  // namespace

// The directory is shared by the members of group zephlog (2770: new files take its group), as the Debian
// packages make it. A directory that is there already keeps its other rights: it may be one that others use too.
std::string log_file_fix(const std::string &path) {
    const std::string file = absolute(path);
    const std::string directory = directory_of(file);
    std::vector<std::string> commands{"groupadd -f --system zephlog"};
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) {
        commands.push_back("install -d -g zephlog -m 2770 " + shell_word(directory));
    } else if (lstat(file.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) {
            commands.push_back("chgrp zephlog " + shell_word(file));
            commands.push_back("chmod 660 " + shell_word(file));
        }
    } else {
        commands.push_back("chgrp zephlog " + shell_word(directory));
        commands.push_back("chmod g+rwxs " + shell_word(directory));
    }
    std::string then = "then start the program again.";
    if (const uid_t user = getuid(); user != 0) {
        const std::string name = name_of_user(user);
        commands.push_back("usermod -aG zephlog " + shell_word(name));
        then = "then start the program again from a new login of " + name + ".";
    }
    return root_commands(commands, then + " Or set ZEPHLOG_LOG_FILE to a file this program may write (programs that "
                                          "run setuid or setgid ignore it).");
}

void fatal_exit(const char *text) {
    static constexpr const char *caption = "Fatal Error";
    // Standard error may be a pipe nobody reads: its SIGPIPE would end the process before the exit handlers run
    // and with another status. Blocked on this thread, the write fails with EPIPE instead and the end is the same
    // whatever standard error is (closed, full, a broken pipe). The host's own disposition stays as it was.
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
    // The text always reaches standard error; a dialog is shown too where someone can close it.
    std::fprintf(stderr, "%s: %s", caption, text);
    const std::size_t length = std::strlen(text);
    if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
    if (have_display()) show_dialog(caption, text);
    std::exit(-1);
}

void on_fork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

}  // namespace zephlog::platform
