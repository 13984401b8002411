// The services composition and the entry points take from the operating system: string resources, the system's
// message formatter, the clock, local time and the error box that ends the process. The store's locked file is in
// locked_file.h (the command's own services are beside it, in tools/platform/). posix/ and win/ implement both,
// one folder per OS; the rest of the library never includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zephlog::platform {

// A module whose string table the library reads (HINSTANCE on Windows, a dlopen handle elsewhere).
// Null stands for the program itself.
using module_handle = void *;

// --- String resources -------------------------------------------------------------------------------------------

struct string_request {
    unsigned id;
    std::span<char> buffer;  // receives the string, cut to its size less one, NUL-terminated; empty when absent
};

// Loads each requested string of `module`. A string the module lacks, a module without strings and an invalid
// handle all give empty strings; so does a module that another thread unloads meanwhile. The strings are copied
// while the module cannot be unloaded. Not for two threads at once: the entry points call it under their lock.
void load_strings(module_handle module, std::span<const string_request> requests);

// --- The system's message formatter ------------------------------------------------------------------------------

// Expands `tmpl` once more with the system's message formatter, where the system has one (Windows): its result,
// cut to the size of `out`, replaces the `length` characters that the portable expander put there, and `length`
// becomes its full length. False when the formatter fails. Where the system has none (POSIX), leaves both as they
// are and returns true.
bool system_expand(std::string_view tmpl, std::span<const std::string_view> inserts, std::span<char> out,
                   std::size_t &length);

// True where system_expand has a formatter (Windows): its result, not the portable expander's, then decides what a
// prefix is and how long, so every prefix is expanded in full.
bool has_system_formatter();

// --- Clock ------------------------------------------------------------------------------------------------------

// Seconds since 1970-01-01 00:00:00 UTC as a signed 32-bit number; -1 once that no longer fits. Reads the clock
// set with set_clock, or the system's.
std::int32_t clock_now();

// The system's clock, as clock_now reads it when no other is set.
std::int32_t system_clock_now();

// Replaces the clock that clock_now reads, for tests that need the same times on every run; null puts the
// system's back. Set it before the calls that read it, not while they run.
using clock_function = std::int32_t (*)();
void set_clock(clock_function clock);

struct local_time {
    int year;    // e.g. 2026
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..60
};

// The local time of `time`, in the process's time zone: a change of TZ is seen at once, a change of the zone
// file by the next entry time a second later. Not for two threads at once: the entry points call it under their
// lock.
local_time to_local_time(std::int32_t time);

// --- Fork -------------------------------------------------------------------------------------------------------

// Has `prepare` run in the thread that forks, just before the fork, and `parent` and `child` just after it in the
// two processes. Does nothing where processes do not fork (Windows).
void on_fork(void (*prepare)(), void (*parent)(), void (*child)());

// --- The environment --------------------------------------------------------------------------------------------

// The value of the environment variable `name`, or null when it is unset. Always null in a program that runs with
// raised rights (setuid or setgid, or with file capabilities), whose environment was chosen by the less
// privileged user who started it: such a program must not let that user point its writes at another file. The
// value stays valid until the environment changes (POSIX) or until this thread's next call (Windows).
const char *trusted_environment(const char *name);

// --- Ending the process -----------------------------------------------------------------------------------------

// The system's words for why the latest failed system call of this thread failed: strerror of errno on POSIX,
// FormatMessage of GetLastError() on Windows. Read it at once, before another call can change the error.
std::string last_error_text();

// What an administrator does so that this program can open the log file at `path`, in commands to paste: make
// its directory for the log's group and let this program's user in, or choose another file for the run with
// ZEPHLOG_LOG_FILE. One or more sentences, without a final line break.
std::string log_file_fix(const std::string &path);

// Shows `text` in an error box captioned "Fatal Error", waits for the user where one can answer, then ends the
// process with exit(-1) so that its exit handlers run.
[[noreturn]] void fatal_exit(const char *text);

}  // namespace zephlog::platform
