// The zephlog command's services on POSIX systems: reading the file between two stores, file identities, inotify,
// the stop signals, the terminal, and the cursor file's lock and new files. The reader's reads and lock probes go
// through the locked file's table of system calls, so that a test can change the file between them at will; the
// writes and renames of the command's own files go through file_calls.h, so that a test can fail them.
#include "platform/tool_services.h"

#include "platform/posix/file_calls.h"
#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#if __has_include(<sys/inotify.h>)
#include <poll.h>
#include <sys/inotify.h>
#define ZEPHLOG_HAVE_INOTIFY 1
#endif

namespace zephlog::platform {

// --- Reading the log file back ------------------------------------------------------------------------------------

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes the descriptor, and with it the open-file-description lock, on every way out.
struct descriptor {
    int fd;
    ~descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Whether a writer holds its lock on the file at this moment. It only asks: the reader takes no lock.
std::error_code writer_holds_lock(int fd, bool &held) {
    struct flock probe{};
    probe.l_type = F_RDLCK;  // what a shared lock would conflict with: a writer's exclusive lock
    probe.l_whence = SEEK_SET;
    if (system_calls().fcntl_lock(fd, F_OFD_GETLK, &probe) != 0) return last_error();
    held = probe.l_type != F_UNLCK;
    return {};
}

// Copies up to `limit` bytes of the file from `from` on: fewer where the file ends first.
std::error_code read_up_to(int fd, std::size_t limit, std::vector<std::uint8_t> &bytes, std::size_t from = 0) {
    bytes.resize(limit);
    std::size_t done = 0;
    while (done < limit) {
        const ssize_t got =
            system_calls().pread(fd, bytes.data() + done, limit - done, static_cast<off_t>(from + done));
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return {};
}

// Copies the file as it stands between two stores, without taking a lock, so that a reader never holds a writer
// up, not even when it is stopped or its output is slow.
//
// Each round copies the file, looks whether a writer holds its lock, and copies it again. Two copies that agree
// byte for byte, with no writer's lock held at the look between them, show the file at the moment of the look,
// between two stores. While writers keep storing, two whole copies seldom agree; `changing` then makes out from
// the two copies, and the file's head read after them, the state that no store touched meanwhile
// (docs/log-format.md, "Reading"), so a round succeeds however busy the writers are. Without it, a reader that
// runs only now and then (a low priority on the processor of busy writers) finds some writer inside a store at
// nearly every look, though the writers make progress: the file changes from round to round. Once it has seen
// that, after patient_rounds rounds, two copies that agree with the lock held are taken too: they show a living
// writer paused between two of its writes, which is what that writer would leave had it died there, a state
// every reader handles (docs/log-format.md, "Crash states"). A reader never gives up while the file changes:
// only a lock held while the file does not change at all for `wait_ms`, not known to be a living writer's, makes
// it report the file busy. (A shared lock, waited for instead, would let a reader stopped while holding it hold
// every writer.)
std::error_code copy_between_stores(int fd, std::size_t limit, int wait_ms, std::vector<std::uint8_t> &bytes,
                                    const changing_copies *changing, bool &quiet) {
    constexpr int patient_rounds = 3;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // Kept from call to call: a follower copies the file at every look, and fresh buffers cost page faults.
    thread_local std::vector<std::uint8_t> again, last_round, head;
    bool writers_progress = false;
    for (int round = 1;; ++round) {
        if (std::error_code error = read_up_to(fd, limit, bytes)) return error;
        bool held = false;
        if (std::error_code error = writer_holds_lock(fd, held)) return error;
        if (std::error_code error = read_up_to(fd, limit, again)) return error;
        const bool changed = again != bytes || (round > 1 && bytes != last_round);
        if (changed) {
            writers_progress = true;
            give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);  // they are alive
        }
        quiet = again == bytes && !held;
        if (quiet || (again == bytes && writers_progress && round > patient_rounds)) return {};
        if (again != bytes && changing != nullptr) {
            if (std::error_code error = read_up_to(fd, changing->head_size, head)) return error;
            if (changing->settle(bytes, again, head)) return {};
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            return std::make_error_code(std::errc::device_or_resource_busy);
        }
        last_round.swap(again);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Copies `ranges` of the file one after the other into `bytes`; `ends` gets where the file ended within each (its
// end, or the file's end when that comes first).
bool read_ranges(int fd, const std::vector<byte_range> &ranges, std::vector<std::uint8_t> &bytes,
                 std::vector<std::size_t> &ends) {
    thread_local std::vector<std::uint8_t> part;
    bytes.clear();
    ends.clear();
    for (const byte_range &range : ranges) {
        if (read_up_to(fd, range.size, part, range.offset)) return false;
        bytes.insert(bytes.end(), part.begin(), part.end());
        ends.push_back(range.offset + part.size());
    }
    return true;
}

// Brings `bytes`, an earlier copy of this file, up to date in place by the rule of a whole copy, for the parts
// alone that stores can have written since: two copies of them that agree, the first starting with the head they
// were chosen by, and no writer's lock held between the two. False, leaving `bytes` as it was, when that does not
// hold at once (writers kept storing), when the head names no parts, or when the file is shorter than the copy was
// (cut by someone else): the whole file is copied then.
bool bring_up_to_date(int fd, const changing_copies &changing, std::vector<std::uint8_t> &bytes) {
    thread_local std::vector<std::uint8_t> head, first, second;
    thread_local std::vector<std::size_t> ends, ends_again;
    if (read_up_to(fd, changing.head_size, head) || head.size() < changing.head_size) return false;
    const std::optional<std::vector<byte_range>> ranges = changing.changed_since(bytes, head);
    bool held = true;
    if (!ranges || !read_ranges(fd, *ranges, first, ends) || writer_holds_lock(fd, held) || held ||
        !read_ranges(fd, *ranges, second, ends_again) || first != second || ends != ends_again ||
        first.size() < head.size() || !std::equal(head.begin(), head.end(), first.begin())) {
        return false;
    }
    std::size_t size = bytes.size();
    for (std::size_t i = 0; i < ranges->size(); ++i) {
        const byte_range &range = (*ranges)[i];
        const bool file_ended = ends[i] < range.offset + range.size;
        if (file_ended && ends[i] < bytes.size()) return false;
        // What the file grew by must all be among the parts read.
        if (ends[i] > size && range.offset > size) return false;
        size = std::max(size, ends[i]);
    }
    bytes.resize(size);
    auto from = first.begin();
    for (std::size_t i = 0; i < ranges->size(); ++i) {
        const std::size_t got = ends[i] - (*ranges)[i].offset;
        std::copy_n(from, got, bytes.begin() + static_cast<std::ptrdiff_t>((*ranges)[i].offset));
        from += static_cast<std::ptrdiff_t>(got);
    }
    return true;
}

file_identity identity_of(const struct statx &status) {
    const std::uint64_t birth = (status.stx_mask & STATX_BTIME) != 0
                                    ? std::uint64_t(status.stx_btime.tv_sec) * 1000000000 + status.stx_btime.tv_nsec
                                    : 0;
    return {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, birth};
}

}  // namespace

std::error_code read_file_shared(const char *path, std::size_t limit, int wait_ms, std::vector<std::uint8_t> &bytes,
                                 const changing_copies *changing, read_facts *facts, const file_identity *earlier) {
    if (earlier == nullptr) bytes.clear();
    read_facts found;
    // Read-only: reading the log needs read access to it and nothing more. Non-blocking, so that a FIFO put in
    // the file's place cannot make the open wait forever.
    const descriptor file{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) return last_error();
    // The type, size and identity alone: a look at the file's other times would cost every writer's next store
    // (see locked_file.cpp).
    struct statx status{};
    if (statx(file.fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_INO | STATX_BTIME, &status) != 0) {
        return last_error();
    }
    if (S_ISDIR(status.stx_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(status.stx_mode)) return std::make_error_code(std::errc::invalid_argument);
    found.size = status.stx_size;
    found.file = identity_of(status);
    if (facts != nullptr) *facts = found;
    if (status.stx_size > limit) return std::make_error_code(std::errc::file_too_large);
    // A store that lands between the two copies of the parts spoils a try; a few more cost less than a whole copy.
    constexpr int update_tries = 3;
    const bool same_file = earlier != nullptr && changing != nullptr && *earlier == found.file;
    for (int tries = 0; same_file && !found.updated && tries < update_tries; ++tries) {
        found.updated = bring_up_to_date(file.fd, *changing, bytes);
    }
    if (found.updated) {
        found.quiet = true;
    } else if (std::error_code error = copy_between_stores(file.fd, limit, wait_ms, bytes, changing, found.quiet)) {
        return error;
    }
    if (facts != nullptr) *facts = found;
    return {};
}

std::optional<file_identity> identify_file(const std::string &path, std::error_code *why) {
    struct statx status{};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &status) != 0) {
        if (why != nullptr) *why = last_error();
        return {};
    }
    return identity_of(status);
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    return name;
}

std::string default_catalog_path() { return "/etc/zephlog/catalog"; }

// --- The terminal -------------------------------------------------------------------------------------------------

void prepare_standard_output() {}  // bytes go out as written; the terminal decodes UTF-8 itself

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

std::error_code read_standard_input(std::size_t limit, std::vector<std::uint8_t> &bytes) {
    bytes.assign(limit, 0);
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = read(STDIN_FILENO, bytes.data() + got, limit - got);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return {};
}

// --- Stop signals and the change watch ----------------------------------------------------------------------------

namespace {

// Set by a signal (or, on Windows, the console's own thread) and read by every thread of the command (forward reads
// and sends on two): an atomic that needs no lock, so that setting it in a signal handler is safe.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int) { stop_flag = true; }

constexpr auto look_interval = std::chrono::milliseconds(1000);
constexpr auto poll_interval = std::chrono::milliseconds(200);
constexpr auto stop_check = std::chrono::milliseconds(50);

}  // namespace

void catch_stop_signals() {
    // Without SA_RESTART, so that a signal also cuts the wait in poll() short.
    struct sigaction action{};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() { return stop_flag; }

namespace {

std::atomic<bool> reload_flag{false};  // lock-free, as a signal handler needs

extern "C" void on_reload_signal(int) { reload_flag = true; }

}  // namespace

void catch_reload_signal() {
    struct sigaction action{};
    action.sa_handler = on_reload_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
}

void request_reload() { reload_flag = true; }

bool take_reload_request() {
    return reload_flag.exchange(false);
}

void request_stop() { stop_flag = true; }

struct change_watch::watcher {
    std::string path;
    int inotify = -1;
    bool watching = false;  // a watch is on the file at the path, as far as the events tell
    ~watcher() {
        if (inotify >= 0) close(inotify);
    }
};

#ifdef ZEPHLOG_HAVE_INOTIFY

change_watch::change_watch(const std::string &path) : watcher_(std::make_unique<watcher>()) {
    watcher_->path = path;
    watcher_->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

namespace {

// Reads the events that came; false when one of them may mean that the path names another file now (a watch
// follows the file, not its path): anything but the close of the file by a process that wrote it.
bool only_writes(int inotify) {
    alignas(inotify_event) char events[4096];
    bool writes = true;
    for (;;) {
        const ssize_t got = read(inotify, events, sizeof events);
        if (got <= 0) return writes;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            writes = writes && event->mask == IN_CLOSE_WRITE;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (got < static_cast<ssize_t>(sizeof events)) return writes;
    }
}

}  // namespace

// A store opens the file, writes its record and then its header, and closes it, which lets its lock go: the
// close wakes the reader, once a store, when the store is whole. (Woken by each write, it looked twice a store,
// the first time at a store half made.) A program that writes the file and keeps it open is seen at the next
// look, within look_interval.
constexpr std::uint32_t store_ends = IN_CLOSE_WRITE;

bool change_watch::wait() {
    const int fd = watcher_->inotify;
    if (fd < 0) return sleep_unless_stopped(poll_interval);
    // Watched anew after anything but writes (the file may have been removed, moved or replaced), and after a
    // quiet look_interval: the file may not have existed yet at the last try. A missing file is looked for again
    // after look_interval.
    if (!watcher_->watching) {
        watcher_->watching = inotify_add_watch(fd, watcher_->path.c_str(), store_ends | IN_ATTRIB | IN_DELETE_SELF |
                                                                          IN_MOVE_SELF) >= 0;
    }
    // Short rounds, so that a signal arriving just before poll() is noticed soon anyway.
    for (auto waited = std::chrono::milliseconds(0); waited < look_interval; waited += stop_check) {
        if (stop_requested()) return false;
        pollfd watched{fd, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(stop_check.count())) > 0) {
            watcher_->watching = watcher_->watching && only_writes(fd);
            return !stop_requested();
        }
    }
    watcher_->watching = false;
    return !stop_requested();
}

#else

change_watch::change_watch(const std::string &) : watcher_(std::make_unique<watcher>()) {}
bool change_watch::wait() { return sleep_unless_stopped(poll_interval); }

#endif

change_watch::~change_watch() = default;

// --- Files the command keeps -------------------------------------------------------------------------------------

namespace {

constexpr posix_file_calls real_writes{::write, ::rename};
posix_file_calls current_writes = real_writes;

// Why `text` could not all be written; nothing once it was. A write that takes nothing without saying why is an
// I/O error: the file is short, and must never be taken for a whole one.
std::error_code write_all(int fd, const std::string &text) {
    for (std::size_t done = 0; done < text.size();) {
        errno = 0;
        const ssize_t wrote = file_calls().write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && errno != 0) return last_error();
        if (wrote <= 0) return std::make_error_code(std::errc::io_error);
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

// The mode open() would give a new file: 0666 less the umask (which can only be read by setting it).
mode_t mode_of_a_new_file() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

posix_file_calls &file_calls() { return current_writes; }
const posix_file_calls &real_file_calls() { return real_writes; }

void make_standard_streams_valid() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, since the ones below it are valid by now.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) close(null);
    }
}

namespace {

// The temporary file of write_new_file(), for a signal handler to remove: the path is complete while `is_set`.
char new_file[4096];
volatile std::sig_atomic_t new_file_set = 0;

extern "C" void remove_new_file_and_end(int signal) {
    if (new_file_set != 0) unlink(new_file);
    std::signal(signal, SIG_DFL);
    raise(signal);  // ends the process as the signal would have, for the parent to see
}

void remember_new_file(const std::string &name) {
    new_file_set = 0;
    if (name.size() >= sizeof new_file) return;  // no path is that long where mkstemp succeeds
    name.copy(new_file, name.size());
    new_file[name.size()] = '\0';
    new_file_set = 1;
}

}  // namespace

void forget_new_file() { new_file_set = 0; }

void remove_new_file_on_signals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction action{}, old{};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler != SIG_DFL) continue;  // ignored, or caught by the command already
        action.sa_handler = remove_new_file_and_end;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG, and the file is removed then
}

std::error_code write_new_file(const std::string &prefix, const std::string &text, std::string &made, int mode) {
    std::string name = prefix + "XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return last_error();
    remember_new_file(name);
    // mkstemp makes it 0600; the file it stands in for was made as any other, or keeps the mode it had.
    fchmod(fd, mode >= 0 ? static_cast<mode_t>(mode) : mode_of_a_new_file());
    std::error_code error = write_all(fd, text);
    if (!error && fsync(fd) != 0) error = last_error();
    if (close(fd) != 0 || error) {
        const std::error_code reason = error ? error : last_error();  // before the removal can change errno
        unlink(name.c_str());
        forget_new_file();
        return reason;
    }
    made = name;
    return {};
}

std::error_code rename_file(const std::string &from, const std::string &to) {
    return file_calls().rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
}

file_lock::~file_lock() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

namespace {

// Whether `fd` is the file that `path` names now: a lock file removed or replaced by another keeps no other
// process out, so a lock counts only on the file that is there.
bool is_file_at(int fd, const std::string &path) {
    struct stat held{}, named{};
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

std::error_code file_lock::take(const std::string &path, std::string &holder) {
    // Another process may remove or replace the file between the open and the lock: taken again on the new one.
    for (int tries = 0;; ++tries) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0) return last_error();
        // An open file description lock: held by this descriptor, not by the process, so that nothing else this
        // process opens or closes can give it up.
        struct flock whole{};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
            const int error = errno;
            char text[32] = {};
            const ssize_t got = pread(fd, text, sizeof text - 1, 0);
            holder.assign(text, got > 0 ? static_cast<std::size_t>(got) : 0);
            while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
            close(fd);
            return error == EAGAIN || error == EACCES ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                                      : std::error_code{error, std::generic_category()};
        }
        if (!is_file_at(fd, path) && tries < 10) {
            close(fd);
            continue;
        }
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            const std::error_code error = last_error();
            close(fd);
            return error;
        }
        if (handle_ >= 0) close(static_cast<int>(handle_));
        handle_ = fd;
        return {};
    }
}

std::error_code file_lock::keep(const std::string &path, std::string &holder) {
    if (handle_ >= 0 && is_file_at(static_cast<int>(handle_), path)) return {};
    return take(path, holder);
}

}  // namespace zephlog::platform
