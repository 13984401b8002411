// The services the zephlog command takes from the operating system: reading the log file between two stores
// with a time limit, telling files apart, waiting for a file to change, ending on a signal, the rights a user
// lacks, text in other code pages, and the terminal. posix/ and win/ implement them; the library's own services
// are in src/platform/.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zephlog::platform {

// A part of a file: `size` bytes from `offset`.
struct byte_range {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// What a lock-free reader knows of the writers, to read less while they keep storing.
struct changing_copies {
    // `settle` gets two copies of the file that disagree because writers kept storing between them, the first and
    // the second, and the file's first `head_size` bytes read again after both, and turns the first copy into a
    // state of the file that no store touched meanwhile, or returns false.
    std::size_t head_size = 0;
    std::function<bool(std::vector<std::uint8_t> &first, std::span<const std::uint8_t> second,
                       std::span<const std::uint8_t> head_after)>
        settle;
    // `changed_since` names, from an earlier copy of the file and its first `head_size` bytes as they stand now,
    // the parts that stores can have written since the copy, the head first; or nothing, when the whole file must
    // be copied again.
    std::function<std::optional<std::vector<byte_range>>(std::span<const std::uint8_t> copy,
                                                         std::span<const std::uint8_t> head)>
        changed_since;
};

// What tells one file from another that later takes its path: the device and file number, and the file's birth
// time where the system keeps one (0 otherwise), since a new file may be given a removed one's number.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t birth = 0;
    bool operator==(const file_identity &) const = default;
};

// What a read tells beside the bytes.
struct read_facts {
    std::uint64_t size = 0;  // the file's size as the system told it at the open
    file_identity file;      // the file read
    bool quiet = false;      // copied with no writer inside a store: it may serve as an earlier copy
    bool updated = false;    // an earlier copy brought up to date, not a whole copy
};

// Reads up to `limit` bytes from the start of the regular file at `path` into `bytes`, as the file stands between
// two stores, so the bytes never show a half-stored entry. Opens the file read-only; never creates it or changes
// it. On POSIX systems it takes no lock at all (it copies the file until two copies agree with no writer's lock
// held in between, or, while writers keep storing, with a writer paused between two writes of its store, or
// until `changing` settles two copies that disagree), so a reader, even a stopped one, never holds a writer up;
// on Windows it takes the shared lock for the one copy, and `changing` is not needed. Given `earlier`, the file of
// which `bytes` holds a copy an earlier read made with no writer inside a store (`read_facts::quiet`), the POSIX
// reader brings that copy up to date in place where the file is the same one: it copies only the parts `changing`
// names, by the same rule, and the whole file when they do not agree at once. After a failure `bytes` holds
// nothing of use.
// Gives up after `wait_ms` while a writer holds the lock and the file does not change. A file longer than `limit`
// is refused before anything of it is read, with its size as the system tells it in `facts`.
// Returns an empty code on success; otherwise no_such_file_or_directory, permission_denied, is_a_directory,
// invalid_argument (not a regular file), file_too_large, device_or_resource_busy (still busy), or the system's
// code.
std::error_code read_file_shared(const char *path, std::size_t limit, int wait_ms, std::vector<std::uint8_t> &bytes,
                                 const changing_copies *changing = nullptr, read_facts *facts = nullptr,
                                 const file_identity *earlier = nullptr);

// Reads up to `limit` bytes of standard input, as they come (no line-end translation), into `bytes`: a copy of
// the log file piped in. Returns an empty code, or the system's code when reading fails.
std::error_code read_standard_input(std::size_t limit, std::vector<std::uint8_t> &bytes);

// The identity of the file at `path`; nothing when it cannot be looked at (missing, no rights), with the reason in
// `why` when given.
std::optional<file_identity> identify_file(const std::string &path, std::error_code *why = nullptr);

// This machine's host name, empty when the system does not tell it.
std::string host_name();

// Where the administrator keeps the number catalog: /etc/zephlog/catalog, or on Windows
// %ProgramData%\zephlog\catalog (empty when the system names no such folder).
std::string default_catalog_path();

// Makes an interrupt (Ctrl-C) or a termination request ask for a stop instead of ending the process at once.
void catch_stop_signals();
bool stop_requested();
// Asks for a stop as a signal would: for a stop that comes another way (a Windows service's stop control).
void request_stop();

// Makes SIGHUP ask for a reload instead of ending the process (POSIX; Windows has no such signal).
void catch_reload_signal();
// Asks for a reload as SIGHUP would: for one that comes another way (a Windows service's PARAMCHANGE control).
void request_reload();
// Whether a reload was asked for since the last call.
bool take_reload_request();

// Sleeps for `span` in short steps, so that a stop request ends it within 50 ms; false when a stop was requested.
inline bool sleep_unless_stopped(std::chrono::milliseconds span) {
    constexpr auto stop_check = std::chrono::milliseconds(50);
    for (auto slept = std::chrono::milliseconds(0); slept < span && !stop_requested(); slept += stop_check) {
        std::this_thread::sleep_for(std::min(stop_check, span - slept));
    }
    return !stop_requested();
}

// Waits for the file at a path to change.
class change_watch {
public:
    // Watches `path` with the system's change notification where it has one, and polls otherwise.
    explicit change_watch(const std::string &path);
    ~change_watch();
    change_watch(const change_watch &) = delete;
    change_watch &operator=(const change_watch &) = delete;

    // Returns when the file may have changed: after a change was seen, or after at most a second in any case
    // (a file replaced by another is seen that way). Returns false instead when a stop was requested.
    bool wait();

private:
    struct watcher;
    std::unique_ptr<watcher> watcher_;
};

// --- Files the command keeps (the cursor file) --------------------------------------------------------------------

// Makes descriptors 0, 1 and 2 valid, opening the null device on each one that is closed, so that no file or
// socket the command opens later takes the place of a standard stream. Call before anything else opens a file.
// Windows gives a process without standard streams no handles in their place: nothing to do there.
void make_standard_streams_valid();

// Creates a new file whose name is `prefix` and a unique ending, in the directory of `prefix`, never one that
// exists; writes `text` to it, flushed to the disk, and closes it. Sets `made` to its path. `mode` gives its
// permission bits (POSIX), or -1 for those of any new file (0666 less the umask). On failure nothing is left
// behind and the system's code says why. The file stays a temporary one, removed by a signal that ends the
// process (see remove_new_file_on_signals), until forget_new_file().
std::error_code write_new_file(const std::string &prefix, const std::string &text, std::string &made, int mode = -1);

// Renames the file `from` to `to`, in one step over a file that `to` names already. Returns the system's code when
// it cannot.
std::error_code rename_file(const std::string &from, const std::string &to);

// The file of the last write_new_file() is no temporary one any more: renamed into place, or removed.
void forget_new_file();

// From now on an interrupt, termination, hang-up or quit signal that ends the process first removes the temporary
// file of write_new_file() (a command that catches stop signals itself ends in order and removes it then), and a
// file size limit makes the write fail with its reason instead of ending the process (SIGXFSZ ignored).
void remove_new_file_on_signals();

// An exclusive lock on the file at `path`, held until the object goes. The file holds the holder's process id as
// text, so that the next process that wants it can say who holds it.
class file_lock {
public:
    file_lock() = default;
    ~file_lock();
    file_lock(const file_lock &) = delete;
    file_lock &operator=(const file_lock &) = delete;

    // Creates the file where missing and locks it without waiting. When another process holds it, returns
    // resource_unavailable_try_again with `holder` set to the holder's process id (as that process wrote it);
    // another code when the file cannot be created or opened.
    // The file at `path` is the one locked when the lock is taken.
    std::error_code take(const std::string &path, std::string &holder);
    // Keeps the lock on the file at `path`: nothing to do while it is still the file locked; when it was removed
    // or replaced (by a cleaner of old files), the lock is taken again as take() does, on the file there now,
    // since a lock on a file that no longer has the name keeps no other process out.
    std::error_code keep(const std::string &path, std::string &holder);

private:
    std::intptr_t handle_ = -1;
};

// --- Rights ------------------------------------------------------------------------------------------------------

enum class access_kind { read, write };

// When this process lacks the rights to `kind` the file at `path` (or to reach or create it in its directory), or
// the directory of a file to write is missing: a sentence naming what it needs, the owner, group and mode in the
// way, then the commands that fix it, one a line, to paste in that order. Empty otherwise.
std::string rights_hint(const std::string &path, access_kind kind);

// Why the library could not open `path` for a store, checked before calling it (so that the command can fail with
// status 1 instead of the library's fatal exit): missing directory, missing rights, a symbolic link, or something
// other than a regular file. Nothing when the library can open or create the file.
std::optional<std::string> cannot_log_to(const std::string &path);

// --- Text in a code page ------------------------------------------------------------------------------------------

// Turns the 8-bit text of one code page into UTF-8. A byte (or sequence) that the code page does not define is
// kept as it is, so that what follows still sees it as a byte that is not UTF-8.
class text_decoder {
public:
    virtual ~text_decoder() = default;
    virtual std::string to_utf8(std::string_view text) const = 0;
};

// The decoder for the code page `name` (cp1252, latin1, utf-8, ...: iconv's names on POSIX, code page names and
// numbers on Windows). Nothing when the system does not know the name. UTF-8 itself gives a decoder that changes
// nothing.
std::optional<std::shared_ptr<const text_decoder>> find_decoder(const std::string &name);

// The decoder for text whose code page was not named: none on POSIX (the bytes are taken as UTF-8), the system's
// ANSI code page on Windows.
std::shared_ptr<const text_decoder> default_decoder();

// A command-line argument in UTF-8: as it is on POSIX; on Windows, where a program's arguments come in the ANSI
// code page, decoded from it.
std::string argument_in_utf8(const std::string &argument);

// --- The terminal -------------------------------------------------------------------------------------------------

// Sets standard output and error up for the command: bytes as written (no line-end translation), and on a
// Windows console, text shown as UTF-8 whatever the console's code page. Call before the first output.
void prepare_standard_output();

// Whether standard output is a terminal (a console on Windows), where colours make sense.
bool output_is_terminal();

// The rows of the terminal standard output shows on; 0 when it is no terminal or does not say.
int terminal_rows();

// --- The pager ----------------------------------------------------------------------------------------------------

// A variable the pager gets when the environment does not set it (LESS=FRSXK, as journalctl does), or whatever the
// environment says when `forced` (LESSSECURE=1 under sudo).
struct pager_default {
    std::string name, value;
    bool forced = false;
};

// Whether the command runs with rights lent to its user: under sudo or pkexec, or with real and effective users
// that differ (setuid). A pager that can run commands or open files must then not offer them. False on Windows.
bool runs_with_borrowed_rights();

// Sends standard output to the pager `command` until finish_pager(). On POSIX the command is split at spaces and
// run without a shell (a program and its arguments; quotes are not read); on Windows it runs through the command
// interpreter (_popen). False, standard output left as it was, when the pager cannot be started.
bool start_pager(const std::string &command, const std::vector<pager_default> &defaults);

// Ends the output to the pager and waits for the pager to exit, so that the shell's prompt comes after it. Nothing
// when no pager was started.
void finish_pager();

}  // namespace zephlog::platform
