// The library's two entry points, its module state, the call lock and the fatal path: the one place where
// composition and the store meet.
#include "api/entry.h"

#include "zephlog.h"

#include "compose/line.h"
#include "compose/prefix.h"
#include "platform/services.h"
#include "store/writer.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace zephlog {

// Each message line of an entry goes into a line slot of its record.
static_assert(max_lines == store::line_slots);

namespace {

std::atomic<platform::module_handle> resource_module{nullptr};

// Serialises whole calls, so that threads of one process may log at once. It is never held while the process
// ends: exit handlers may log. It also guards the platform's string and time-zone caches.
std::mutex call_lock;

// A fork while another thread is inside a call would give the child a held lock and, during a store, the file's
// descriptor with its lock: a child that logs would wait for ever, and one that does not would hold up every
// writer on the machine for as long as it lives. So a fork waits for the call in progress and takes the lock
// across; each process then releases its own copy.
void lock_for_fork() { call_lock.lock(); }
void unlock_after_fork() { call_lock.unlock(); }
const bool fork_guarded = (platform::on_fork(lock_for_fork, unlock_after_fork, unlock_after_fork), true);

// The program's own prefix strings never change, so they are loaded once, with the prefix lengths they give.
struct program_prefix {
    prefix_strings strings = load_prefix_strings(nullptr);
    prefix_lengths lengths{strings};
};

const program_prefix &program() {
    static const program_prefix prefix;
    return prefix;
}

// The prefix strings of `module`. Another module's are loaded at every call, since it may be unloaded or
// replaced between calls. Called under the call lock.
const prefix_strings &strings_of(platform::module_handle module) {
    static prefix_strings module_strings;
    if (module == nullptr) return program().strings;
    module_strings = load_prefix_strings(module);
    return module_strings;
}

// Composes the entry line. A stored entry keeps its message lines alone, so with the program's own strings,
// where the portable expander decides, the prefix's length is all it needs, and that is known from the start.
// The fatal entry's line is shown whole.
void compose_entry(entry_line &line, int entry_type, std::uint16_t error_number, std::int32_t entry_time,
                   const char *message, std::va_list args) {
    const platform::module_handle module = resource_module.load();
    const platform::local_time time = platform::to_local_time(entry_time);
    if (module == nullptr && entry_type != fatal_type && !platform::has_system_formatter()) {
        compose_message(line, program().lengths.at(time.hour), message, args);
        return;
    }
    const prefix_strings &strings = strings_of(module);
    prefix_text prefix;
    expand_prefix(strings, prefix_fields(strings, entry_type, error_number, time), prefix);
    compose_line(line, prefix.view(), message, args);
}

struct va_guard {
    std::va_list &args;
    ~va_guard() { va_end(args); }
};

// The message lines of the entry line, as the store takes them.
std::span<const std::string_view> message_lines(const entry_line &line,
                                                std::array<std::string_view, max_lines> &lines) {
    for (int i = 0; i < line.line_count; ++i) lines[static_cast<std::size_t>(i)] = line.line(i);
    return std::span<const std::string_view>(lines).first(static_cast<std::size_t>(line.line_count));
}

// Ends the process when the log file cannot be opened. Out of the call's own code, which stays smaller for it.
[[noreturn, gnu::cold, gnu::noinline]] void open_failed(const store::log_destination &destination,
                                                        std::unique_lock<std::mutex> &lock) {
    // The box's first line is the system's own; the operator also needs the file, the system's reason and what
    // to do about it. The reason is read before anything else can change it.
    const std::string reason = platform::last_error_text();
    lock.unlock();
    const std::string text = std::string("Error opening error log file\n") + destination.path + ": " + reason +
                             "\n" + platform::log_file_fix(destination.path);
    platform::fatal_exit(text.c_str());
}

}  // namespace

std::int32_t log_entry(const store::log_destination &destination, int type_argument, int number_argument,
                       const char *message, std::va_list args) {
    const int entry_type = entry_type_of(type_argument);
    const auto error_number = static_cast<std::uint16_t>(number_argument);
    entry_line line;
    std::unique_lock lock(call_lock);
    const std::int32_t entry_time = platform::clock_now();
    compose_entry(line, entry_type, error_number, entry_time, message, args);
    if (entry_type == fatal_type) [[unlikely]] {
        lock.unlock();
        platform::fatal_exit(line.c_str());
    }
    std::array<std::string_view, max_lines> lines;
    const store::log_record record =
        store::make_record(entry_time, entry_type, error_number, message_lines(line, lines));
    if (!store::store_record(destination, record)) open_failed(destination, lock);
    return entry_time;
}

}  // namespace zephlog

extern "C" ZEPHLOG_API void ZEPHLOG_CALL dll_set_zeph_log_inst(zephlog_module module) {
    zephlog::resource_module.store(module);
}

extern "C" ZEPHLOG_API std::int32_t ZEPHLOG_CALL dll_zeph_log_error(int entry_type, int error_number,
                                                                    const char *message, ...) {
    std::va_list args;
    va_start(args, message);
    zephlog::va_guard guard{args};
    return zephlog::log_entry(zephlog::store::system_log(), entry_type, error_number, message, args);
}
