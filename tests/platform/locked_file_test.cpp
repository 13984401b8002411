// The POSIX locked file: the contract every OS's locked file keeps, what only POSIX shows of it, and every system
// call of a store failed in turn (fault injection through the system-call table).
#include "locked_file_contract.h"
#include "platform/posix/system_calls.h"
#include "store_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

namespace store_test {
namespace {

namespace platform = zephlog::platform;

// Whether another descriptor could take the lock now.
bool lock_is_free_at(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool free = fcntl(fd, F_OFD_SETLK, &lock) == 0;
    close(fd);
    return free;
}

class LockedFile : public LogFileTest {
protected:
    platform::cc_file *open_file() const { return platform::cc_lock_open_ex2(path.c_str(), "RWBC", 384, 41, 1000); }
    bool lock_is_free() const { return lock_is_free_at(path); }
    std::uintmax_t file_size() const { return fs::file_size(path); }

    void start_holder() {
        std::array<int, 2> ready{};
        ASSERT_EQ(pipe(ready.data()), 0);
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            platform::cc_file *file = open_file();
            if (file == nullptr) _exit(1);
            platform::CCFWRITEBASE("half a record", 1, 13, file);
            static_cast<void>(write(ready[1], "h", 1));
            for (;;) pause();
        }
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        close(ready[1]);
    }
    void kill_holder() const {
        if (holder <= 0) return;  // kill(-1) would reach every process of the user
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }

    pid_t holder = -1;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Posix, LockedFileContract, LockedFile);

TEST_F(LockedFile, MissingDirectoryDirectoryInTheWayOrSymbolicLinkFails) {
    EXPECT_EQ(platform::cc_lock_open_ex2((directory / "missing" / "LOGFILE.DAT").c_str(), "RWBC", 384, 41, 1000),
              nullptr);
    fs::create_directory(path);
    EXPECT_EQ(open_file(), nullptr);
    fs::remove(path);
    const fs::path target = directory / "target";
    set_contents({});
    fs::rename(path, target);
    fs::create_symlink(target, path);
    EXPECT_EQ(open_file(), nullptr);
}

// --- Fault injection ----------------------------------------------------------------------------------------------

enum class call_kind { open, fcntl_lock, pread, pwrite, fchmod, statx, close };

const std::map<call_kind, const char *> kind_names = {
    {call_kind::open, "open"},     {call_kind::fcntl_lock, "fcntl"}, {call_kind::pread, "pread"},
    {call_kind::pwrite, "pwrite"}, {call_kind::fchmod, "fchmod"},    {call_kind::statx, "statx"},
    {call_kind::close, "close"}};

constexpr int short_count = 0;  // in place of an errno: the call moves fewer bytes than asked

// The one fault of a run: call number `at` of `kind` fails with `error`.
struct injected_fault {
    call_kind kind = call_kind::open;
    int at = 0;
    int error = 0;
    int seen = 0;  // calls of `kind` so far
    bool hits(call_kind called) { return called == kind && ++seen == at; }
};
injected_fault fault_now;

const platform::posix_system_calls &real = platform::real_system_calls();

int failing_open(const char *path, int flags, mode_t mode) {
    if (!fault_now.hits(call_kind::open)) return real.open(path, flags, mode);
    errno = fault_now.error;
    return -1;
}
int failing_fcntl(int fd, int command, struct flock *lock) {
    if (!fault_now.hits(call_kind::fcntl_lock)) return real.fcntl_lock(fd, command, lock);
    errno = fault_now.error;
    return -1;
}
ssize_t failing_pread(int fd, void *buffer, size_t count, off_t offset) {
    if (!fault_now.hits(call_kind::pread)) return real.pread(fd, buffer, count, offset);
    if (fault_now.error == short_count) return real.pread(fd, buffer, (count + 1) / 2, offset);
    errno = fault_now.error;
    return -1;
}
ssize_t failing_pwrite(int fd, const void *buffer, size_t count, off_t offset) {
    if (!fault_now.hits(call_kind::pwrite)) return real.pwrite(fd, buffer, count, offset);
    if (fault_now.error == short_count) return real.pwrite(fd, buffer, (count + 1) / 2, offset);
    errno = fault_now.error;
    return -1;
}
int failing_fchmod(int fd, mode_t mode) {
    if (!fault_now.hits(call_kind::fchmod)) return real.fchmod(fd, mode);
    errno = fault_now.error;
    return -1;
}
int failing_statx(int fd, const char *path, int flags, unsigned int mask, struct statx *status) {
    if (!fault_now.hits(call_kind::statx)) return real.statx(fd, path, flags, mask, status);
    errno = fault_now.error;
    return -1;
}
// A failed close has still closed the descriptor, as Linux does even on EINTR and EIO.
int failing_close(int fd) {
    const int result = real.close(fd);
    if (!fault_now.hits(call_kind::close)) return result;
    errno = fault_now.error;
    return -1;
}

// The faults tried for each call, and whether the store must come out of them as if nothing had happened: the
// locked file retries interrupted calls, short counts and a short supply of descriptors or lock records, and a
// failed fchmod or close costs no bytes.
struct fault_row {
    call_kind kind;
    int error;
    bool unnoticed;
};
const fault_row fault_rows[] = {
    {call_kind::open, EINTR, true},          {call_kind::open, EMFILE, true},
    {call_kind::open, ENFILE, true},         {call_kind::open, EIO, false},
    {call_kind::open, EACCES, false},        {call_kind::fcntl_lock, EINTR, true},
    {call_kind::fcntl_lock, ENOLCK, true},   {call_kind::fcntl_lock, EIO, false},
    {call_kind::pread, EINTR, true},         {call_kind::pread, short_count, true},
    {call_kind::pread, EIO, false},          {call_kind::pwrite, EINTR, true},
    {call_kind::pwrite, short_count, true},  {call_kind::pwrite, EIO, false},
    {call_kind::pwrite, ENOSPC, false},      {call_kind::fchmod, EIO, true},
    {call_kind::fchmod, EPERM, true},        {call_kind::statx, EIO, false},
    {call_kind::close, EINTR, true},
    {call_kind::close, EIO, true},
};

class FaultInjection : public LogFileTest {
protected:
    void SetUp() override {
        LogFileTest::SetUp();
        platform::system_calls() = {failing_open, failing_fcntl, failing_pread, failing_pwrite,
                                    failing_fchmod, failing_statx, failing_close};
    }
    void TearDown() override {
        platform::system_calls() = real;
        LogFileTest::TearDown();
    }

    // The file a store starts from: none, or one of three entries.
    void start_from(int entries) {
        fault_now = {};
        fs::remove(path);
        for (int n = 1; n <= entries; ++n) store(n, {entry_text(n)});
    }
    static std::string entry_text(int n) { return "entry " + std::to_string(n); }
};

// Each call of a store fails at position 1, 2, ... with each error, from an empty and from a filled file, until a
// store runs through without reaching the position. After each: the store reports a failure only when the file
// could not be opened, and then has written nothing; a fault the locked file retries leaves the same bytes as no
// fault; otherwise the file still holds a ring without a single fault (the entry is kept whole or not at all; a
// file that was new may stay empty), and the next store succeeds and is read back as the newest entry.
TEST_F(FaultInjection, EverySystemCallOfAStoreFailsInTurn) {
    std::map<call_kind, int> failed;
    for (const int entries : {0, 3}) {
        start_from(entries);
        const bytes before = entries == 0 ? bytes{} : contents();
        ASSERT_TRUE(store_record(destination(), record_of(100, 1, 7, {"stored"})));
        const bytes undisturbed = contents();
        for (const fault_row &row : fault_rows) {
            for (int at = 1;; ++at) {
                SCOPED_TRACE(std::string(kind_names.at(row.kind)) + " call " + std::to_string(at) + " fails with " +
                             (row.error == short_count ? "a short count" : strerror(row.error)) + ", " +
                             std::to_string(entries) + " entries before");
                start_from(entries);
                fault_now = {row.kind, at, row.error};
                const bool stored = store_record(destination(), record_of(100, 1, 7, {"stored"}));
                const bool reached = fault_now.seen >= at;
                fault_now = {};
                if (!reached) {
                    EXPECT_TRUE(stored);
                    break;
                }
                ++failed[row.kind];
                const bytes after = fs::exists(path) ? contents() : bytes{};
                if (row.unnoticed) {
                    EXPECT_TRUE(stored);
                    EXPECT_EQ(after, undisturbed);
                } else if (!stored) {
                    EXPECT_TRUE(row.kind == call_kind::open || row.kind == call_kind::fcntl_lock ||
                                row.kind == call_kind::statx);
                    EXPECT_EQ(after, before);
                } else {
                    if (!after.empty()) {
                        for (const fault &f : verify(image_of(after))) ADD_FAILURE() << describe(f);
                    }
                }
                ASSERT_TRUE(store_record(destination(), record_of(200, 2, 8, {"next"})));
                const std::vector<log_record> kept = kept_records();
                ASSERT_FALSE(kept.empty());
                EXPECT_EQ(kept.back(), record_of(200, 2, 8, {"next"}));
            }
        }
    }
    for (const auto &[kind, name] : kind_names) EXPECT_GT(failed[kind], 0) << name << " was never failed";
}

// A store writes the header once: the close step writes it again only when that write failed, and the header is
// in place all the same. The record's write is pwrite 1, the header's pwrite 2.
TEST_F(FaultInjection, TheHeaderIsWrittenAgainOnlyWhenItsWriteFailed) {
    for (const int failing_pwrite : {0, 2}) {
        start_from(3);
        fault_now = {call_kind::pwrite, failing_pwrite, EIO};
        ASSERT_TRUE(store_record(destination(), record_of(100, 1, 7, {"stored"})));
        EXPECT_EQ(fault_now.seen, failing_pwrite == 0 ? 2 : 3) << "pwrite " << failing_pwrite << " failing";
        fault_now = {};
        EXPECT_EQ(header().next_slot, 4);
        EXPECT_EQ(record(3).line(0), "stored");
    }
}

// Descriptors or lock records short for longer than the retry limit: the open gives up, and nothing is written.
TEST_F(FaultInjection, ResourcesShortForLongerThanTheRetryLimitFailTheStore) {
    start_from(3);
    const bytes before = contents();
    platform::system_calls().open = [](const char *, int, mode_t) {
        errno = EMFILE;
        return -1;
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(store_record(destination(), record_of(100, 1, 7, {"lost"})));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    platform::system_calls().open = real.open;
    EXPECT_EQ(contents(), before);
}

// Another process creates the missing file between this one's first open and its creating open: this one opens
// the file the other made instead of failing.
TEST_F(FaultInjection, LosingTheRaceToCreateTheFileOpensTheWinnersFile) {
    start_from(0);
    static std::string raced_path;
    raced_path = path;
    platform::system_calls().open = [](const char *file, int flags, mode_t mode) {
        if ((flags & O_CREAT) != 0) {
            const int winner = real.open(raced_path.c_str(), O_RDWR | O_CREAT, 0600);
            real.close(winner);
        }
        return real.open(file, flags, mode);
    };
    EXPECT_TRUE(store_record(destination(), record_of(100, 1, 7, {"stored"})));
    platform::system_calls() = real;
    EXPECT_EQ(kept_lines(), std::vector<std::string>{"stored"});
}

}  // namespace
}  // namespace store_test
