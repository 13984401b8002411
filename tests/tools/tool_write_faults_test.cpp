// The command's own files on a disk that fills up or a device that fails: the N-th write or rename of a run fails,
// and every one after it (a full disk stays full), through the table of platform/posix/file_calls.h (on Windows,
// platform/win/file_calls.h), for N = 1, 2, ... until a run gets through without reaching it. After each run,
// whatever failed: the old file is whole, a cursor names no record that was not handed on, no temporary file is
// left, and a failure is told in one line, "zephlog: COMMAND: what failed: reason", with the system's reason.
//
// The command runs in this process, so that the table reaches it; a stop is requested once for the whole program,
// so that a follower takes one look and ends (this program runs no other tests).
#include "commands/command.h"
#include "model/log_image.h"
#include "log_files.h"
#include "reading/cursor.h"
#include "temp_dir.h"

#ifdef _WIN32
#include "platform/win/file_calls.h"
#else
#include "platform/posix/file_calls.h"
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace zephlog::tools {
namespace {

using test::temp_dir;

enum class call_kind { write, rename };

// Every call of `kind` from the `from`-th on fails with `error`; none with `from` 0.
struct persistent_fault {
    call_kind kind = call_kind::write;
    int from = 0;
    int error = 0;
    int seen = 0;
    bool reached = false;
    bool hits(call_kind called) {
        if (from == 0 || called != kind || ++seen < from) return false;
        reached = true;
        return true;
    }
};
persistent_fault fault_now;

const auto &real = platform::real_file_calls();

// The system's calls, failing as fault_now says. Error 0: a write that takes nothing and says nothing, which the
// command must count as an I/O error.
#ifdef _WIN32
constexpr int full_disk = ERROR_DISK_FULL, broken_device = ERROR_WRITE_FAULT;

BOOL WINAPI failing_write(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (!fault_now.hits(call_kind::write)) return real.write_file(file, buffer, count, written, overlapped);
    *written = 0;
    SetLastError(static_cast<DWORD>(fault_now.error));
    return fault_now.error == 0;
}
BOOL WINAPI failing_rename(LPCSTR from, LPCSTR to, DWORD flags) {
    if (!fault_now.hits(call_kind::rename)) return real.move_file(from, to, flags);
    SetLastError(static_cast<DWORD>(fault_now.error));
    return FALSE;
}

// What the command says for `error`.
std::string reason_of(int error) {
    return error == 0 ? std::generic_category().message(EIO) : std::system_category().message(error);
}

// follow --exec's program: it adds the number of its record to the file `ran`, one a line.
std::vector<std::string> adding_number_to(const std::string &ran) {
    return {"cmd", "/c", "echo %ZEPHLOG_NUMBER%>>" + ran};
}
#else
constexpr int full_disk = ENOSPC, broken_device = EIO;

ssize_t failing_write(int fd, const void *buffer, size_t count) {
    if (!fault_now.hits(call_kind::write)) return real.write(fd, buffer, count);
    errno = fault_now.error;
    return fault_now.error == 0 ? 0 : -1;
}
int failing_rename(const char *from, const char *to) {
    if (!fault_now.hits(call_kind::rename)) return real.rename(from, to);
    errno = fault_now.error;
    return -1;
}

std::string reason_of(int error) { return std::strerror(error == 0 ? EIO : error); }

std::vector<std::string> adding_number_to(const std::string &ran) {
    return {"sh", "-c", "echo \"$ZEPHLOG_NUMBER\" >> \"$0\"", ran};
}
#endif

// What the command printed on standard output, for all the runs of this program: the command wraps the buffer it
// finds at its first run for good, so this one is never destroyed.
std::stringbuf &printed() {
    static std::stringbuf *const buffer = [] {
        auto *made = new std::stringbuf;
        std::cout.rdbuf(made);
        return made;
    }();
    return *buffer;
}

struct outcome {
    int status;
    std::string errors;  // standard error
};

outcome run_in_process(std::vector<std::string> args) {
    args.insert(args.begin(), "zephlog");
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    printed().str("");
    std::ostringstream errors;
    std::streambuf *const old = std::cerr.rdbuf(errors.rdbuf());
    const int status = run_command_line(static_cast<int>(args.size()), argv.data());
    std::cerr.rdbuf(old);
    return {status, errors.str()};
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A log of six numbered entries, a cursor file naming the third, and an older copy of the log, in a directory of
// their own.
struct files {
    temp_dir dir;
    std::string log = dir.file("LOGFILE.DAT"), cursor = dir.file("cursor"), copy = dir.file("copy.dat");
    std::string ran = dir.file("ran");  // the numbers of the records --exec's program ran for, one a line
    std::string old_cursor, old_copy;

    files() {
        test::store_numbered(log, 0, 3);
        std::filesystem::copy_file(log, copy);
        test::store_numbered(log, 3, 3);
        const log_image image = log_image::read(log);
        save_cursor(cursor, cursor_of(image, kept_records(image)[2], *platform::identify_file(log)));
        old_cursor = read_text(cursor);
        old_copy = read_text(copy);
    }

    // The number of the record the cursor file names.
    unsigned cursor_number() const {
        const loaded_cursor loaded = load_cursor(cursor);
        EXPECT_TRUE(loaded.at) << loaded.problem;
        return loaded.at ? log_image::read(log).record(loaded.at->slot).error_number : 0;
    }
};

// One way the command writes a file of its own: the command line, and what is kept, failed or not.
struct scenario {
    const char *name;
    std::function<std::vector<std::string>(const files &)> args;
    // Checks the file the command replaces after a run that failed (or not): nothing lost.
    std::function<void(const files &, bool failed)> kept;
};

// A cursor file is always whole and names the record it named before the run or one handed on in it; the runs here
// save the cursor they started from before the save that fails, so after a failure it is the old file itself.
void cursor_kept(const files &f, bool failed, const std::set<unsigned> &handed_on) {
    const unsigned number = f.cursor_number();
    EXPECT_TRUE(number == 2 || handed_on.count(number)) << "the cursor names record " << number;
    if (failed) {
        EXPECT_EQ(read_text(f.cursor), f.old_cursor);
    }
}

std::set<unsigned> numbers_in(const std::string &text) {
    std::set<unsigned> numbers;
    std::istringstream lines(text);
    for (unsigned n = 0; lines >> n;) numbers.insert(n);
    return numbers;
}

// The records follow printed: each shows its line "entry N".
std::set<unsigned> printed_numbers() {
    std::set<unsigned> numbers;
    const std::string text = printed().str();
    for (unsigned n = 0; n < 6; ++n) {
        if (text.find("entry " + std::to_string(n)) != std::string::npos) numbers.insert(n);
    }
    return numbers;
}

const scenario scenarios[] = {
    {"the cursor file of follow",
     [](const files &f) { return std::vector<std::string>{"follow", "--cursor-file", f.cursor, f.log}; },
     [](const files &f, bool failed) { cursor_kept(f, failed, printed_numbers()); }},
    {"the cursor file of follow --exec, saved as its queue hands records on",
     [](const files &f) {
         std::vector<std::string> args{"follow", "--cursor-file", f.cursor, "--exec-backlog", f.log, "--exec"};
         for (const std::string &arg : adding_number_to(f.ran)) args.push_back(arg);
         return args;
     },
     [](const files &f, bool failed) { cursor_kept(f, failed, numbers_in(read_text(f.ran))); }},
    {"a snapshot over an older copy",
     [](const files &f) { return std::vector<std::string>{"snapshot", f.copy, f.log}; },
     [](const files &f, bool failed) { EXPECT_EQ(read_text(f.copy), failed ? f.old_copy : read_text(f.log)); }},
};

std::vector<std::string> temporaries_in(const temp_dir &dir) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) found.push_back(name);
    }
    return found;
}

// The lines of standard error that tell a failure of `command` ("zephlog: COMMAND: cannot ..."); the others report
// on the run in the same shape (a program stopped, records not run).
std::vector<std::string> failure_lines(const std::string &errors, const std::string &command) {
    std::vector<std::string> lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("zephlog: " + command + ": cannot ")) lines.push_back(line);
    }
    return lines;
}

class WriteFaults : public testing::Test {
protected:
    static void SetUpTestSuite() { platform::request_stop(); }
    void SetUp() override { platform::file_calls() = {failing_write, failing_rename}; }
    void TearDown() override { platform::file_calls() = real; }
};

// Runs `s` with every call of `kind` from the `from`-th on failing with `error`, and checks what it leaves. Whether
// the run reached the fault.
bool run_failing(const scenario &s, call_kind kind, int error, int from) {
    const std::string reason = reason_of(error);
    SCOPED_TRACE(std::string(s.name) + (kind == call_kind::write ? ", write " : ", rename ") + std::to_string(from) +
                 " on: " + reason);
    files f;
    fault_now = {kind, from, error};
    const outcome out = run_in_process(s.args(f));
    const bool failed = fault_now.reached;
    fault_now = {};
    EXPECT_EQ(out.status, failed ? status_failed : status_ok) << out.errors;
    const std::vector<std::string> told = failure_lines(out.errors, s.args(f).front());
    if (failed) {
        EXPECT_EQ(told.size(), 1u) << out.errors;
        for (const std::string &line : told) EXPECT_TRUE(line.ends_with(": " + reason)) << line;
    } else {
        EXPECT_TRUE(told.empty()) << out.errors;
    }
    EXPECT_EQ(temporaries_in(f.dir), std::vector<std::string>{});
    s.kept(f, failed);
    return failed;
}

TEST_F(WriteFaults, EveryWriteAndRenameOfTheCommandsOwnFilesFailsFromTheNthOn) {
    for (const scenario &s : scenarios) {
        for (const call_kind kind : {call_kind::write, call_kind::rename}) {
            for (const int error : {full_disk, broken_device, 0}) {
                if (error == 0 && kind == call_kind::rename) continue;
                int from = 1;
                while (run_failing(s, kind, error, from)) ASSERT_LT(++from, 10) << s.name << ": no run gets through";
                // Each scenario writes and renames a file at least once: a first call that never failed went round
                // the table.
                EXPECT_GT(from, 1) << s.name << ": no call reached the table";
            }
        }
    }
}

}  // namespace
}  // namespace zephlog::tools
