// What one logging call costs, against the least any store of the same file work can cost.
//
//   store_bench [directory]      (files are created in a new directory below it; default: the temp directory)
//   store_bench --only WHAT N [directory]   (N calls of one measurement and nothing else, to run under perf or
//                                           callgrind; WHAT is call, composition, writer, floor, message or
//                                           boost-message)
//
// The machine's speed drifts while it runs, so every comparison is made pair by pair: each round times a batch
// of one and a batch of the other, in turn, the order alternating from round to round, and the median of the
// rounds' ratios is printed. Measured: the full call (a positional message, a realistic template) against the
// floor, a minimal store with the same system calls (open, lock, read the header, write the record, write the
// header twice, close); composition alone (the call with file operations that do nothing); composition right
// after a system call, whose page-table flush it pays for in misses; the writer alone; a positional message put
// into the line, by plain substitution and through Boost.Format; and 1, 2, 4, 8 and 16 processes logging at
// once, their entries per second against as many processes running the floor, both runs of a pair on the same
// processors.
#include "api/entry.h"
#include "compose/line.h"
#include "log_to.h"
#include "no_file.h"
#include "store/format.h"
#include "store/writer.h"
#include "samples.h"
#include "zephlog_strings.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

ZEPHLOG_SAMPLE_STRING_TABLE()

namespace {

namespace platform = zephlog::platform;
namespace store = zephlog::store;
using clock_type = std::chrono::steady_clock;

using zephlog::test::log_to;
using zephlog::test::no_file_ops;

void full_call(const store::log_destination &destination) {
    log_to(destination, 3, 42, "Job %1% failed after %2% tries", "nightly-backup", "3");
}

void compose_message(const char *message, ...) {
    static zephlog::entry_line line;
    std::va_list args;
    va_start(args, message);
    zephlog::compose_line(line, "26/12/11 07:38:26P 00042 ERROR    : ", message, args);
    va_end(args);
}


// The floor: one store's system calls and nothing else, with the library's flags. Like the library, it opens
// an existing file without O_CREAT, which would lock the directory on every open.
void floor_store(const char *path) {
    int descriptor = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0 && errno == ENOENT) descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (descriptor < 0) std::abort();
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(descriptor, F_OFD_SETLKW, &lock) != 0) std::abort();
    std::array<std::uint8_t, store::header_size> header{};
    if (pread(descriptor, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) header.fill(0);
    store::log_header h = store::decode_header(header);
    if (!store::header_in_range(h)) h = {};
    store::make_room(h);
    static const std::array<std::uint8_t, store::record_size> record{};
    static_cast<void>(pwrite(descriptor, record.data(), record.size(), static_cast<off_t>(store::slot_offset(h.next_slot))));
    h.next_slot = store::next_slot_after(h.next_slot);
    header = store::encode_header(h);
    static_cast<void>(pwrite(descriptor, header.data(), header.size(), 0));
    static_cast<void>(pwrite(descriptor, header.data(), header.size(), 0));
    close(descriptor);
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Microseconds per call of `calls` calls of `work`.
double batch_us(const std::function<void()> &work, int calls) {
    const auto start = clock_type::now();
    for (int i = 0; i < calls; ++i) work();
    const std::chrono::duration<double, std::micro> took = clock_type::now() - start;
    return took.count() / calls;
}

struct paired {
    double a_us;  // median per call of each
    double b_us;
    double ratio;  // median of the rounds' a / b
};

// `rounds` rounds of a batch of `a` and a batch of `b`, in alternating order, after a warm-up.
paired interleaved(const std::function<void()> &a, const std::function<void()> &b, int rounds, int calls) {
    batch_us(a, 1000);
    batch_us(b, 1000);
    std::vector<double> as, bs, ratios;
    for (int round = 0; round < rounds; ++round) {
        double a_us = 0, b_us = 0;
        if (round % 2 == 0) {
            a_us = batch_us(a, calls);
            b_us = batch_us(b, calls);
        } else {
            b_us = batch_us(b, calls);
            a_us = batch_us(a, calls);
        }
        as.push_back(a_us);
        bs.push_back(b_us);
        ratios.push_back(a_us / b_us);
    }
    return {median(as), median(bs), median(ratios)};
}

// A system call that does nothing else: the kernel entry and exit, with the page-table switch they bring.
void bare_system_call() { static_cast<void>(syscall(SYS_getppid)); }

// The processors this program may run on.
std::vector<int> usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
        }
    }
    return processors;
}

// Keeps the calling process on one processor.
void stay_on(int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    static_cast<void>(sched_setaffinity(0, sizeof set, &set));
}

// Entries per second of `processes` processes, each running `work` `calls` times, all started at once. Process p
// runs on the processor `shift + p` places along the usable ones: the processors of a virtual machine can differ
// in speed by a third, so both runs of a pair must put their processes on the same ones.
double entries_per_second(const std::function<void()> &work, int processes, int calls, int shift) {
    static const std::vector<int> processors = usable_processors();
    int start[2];
    if (pipe(start) != 0) std::abort();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            if (!processors.empty()) stay_on(processors[static_cast<std::size_t>(shift + p) % processors.size()]);
            close(start[1]);
            char go;
            static_cast<void>(read(start[0], &go, 1));
            for (int i = 0; i < calls; ++i) work();
            _exit(0);
        }
        children.push_back(child);
    }
    close(start[0]);
    const auto begin = clock_type::now();
    close(start[1]);
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    }
    const std::chrono::duration<double> took = clock_type::now() - begin;
    return processes * calls / took.count();
}

}  // namespace

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    const bool only = argc > 3 && std::strcmp(argv[1], "--only") == 0;
    const int base_argument = only ? 4 : 1;
    std::string pattern = ((argc > base_argument ? fs::path(argv[base_argument]) : fs::temp_directory_path()) / "zephlog-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path directory = pattern;
    const std::string call_file = (directory / "call.DAT").string();
    const std::string floor_file = (directory / "floor.DAT").string();
    const store::log_destination to_file{&platform::system_file_ops, call_file.c_str()};
    const store::log_destination to_nothing{&no_file_ops, call_file.c_str()};
    const auto call = [&] { full_call(to_file); };
    const auto compose = [&] { full_call(to_nothing); };
    const auto floor = [&] { floor_store(floor_file.c_str()); };
    const store::log_record record = store::make_record(1765400000, 3, 42, std::array<std::string_view, 1>{"x"});
    const auto writer = [&] { static_cast<void>(store::store_record(to_file, record)); };
    const auto message = [] { compose_message("Job %1% failed after %2% tries", "nightly-backup", "3"); };
    const auto boost_message = [] { compose_message("Job %1% failed after %2% tries (%|2$3s|)", "nightly-backup", "3"); };

    if (only) {
        const std::map<std::string, std::function<void()>> works{
            {"call", call}, {"composition", compose}, {"writer", writer}, {"floor", floor},
            {"message", message}, {"boost-message", boost_message}};
        const auto work = works.find(argv[2]);
        if (work == works.end()) return 2;
        for (long i = std::atol(argv[3]); i > 0; --i) work->second();
        fs::remove_all(directory);
        return 0;
    }

    constexpr int rounds = 301;
    constexpr int calls = 200;
    std::printf("per call: median of %d rounds of %d calls each, pairs interleaved (files in %s)\n", rounds, calls,
                directory.c_str());
    const paired call_floor = interleaved(call, floor, rounds, calls);
    std::printf("  full call             %8.3f us\n", call_floor.a_us);
    std::printf("  floor (system calls)  %8.3f us\n", call_floor.b_us);
    std::printf("  full call / floor     %8.3f      (median of the rounds' ratios)\n", call_floor.ratio);
    const paired composition = interleaved(compose, [] {}, rounds, calls);
    std::printf("  composition alone     %8.3f us\n", composition.a_us);
    const auto after_call = [&] {
        bare_system_call();
        compose();
    };
    const paired composition_after = interleaved(after_call, bare_system_call, rounds, calls);
    std::printf("  composition after a system call %8.3f us   (a system call and composition, less the system "
                "call alone: %.3f - %.3f)\n",
                composition_after.a_us - composition_after.b_us, composition_after.a_us, composition_after.b_us);
    const paired writer_floor = interleaved(writer, floor, rounds / 3, calls);
    std::printf("  writer alone          %8.3f us   (a built record stored; %.3f x floor)\n", writer_floor.a_us,
                writer_floor.ratio);
    const paired messages = interleaved(message, boost_message, rounds / 3, calls * 5);
    std::printf("  positional message    %8.3f us   (into the line: plain keys)\n", messages.a_us);
    std::printf("  ... through Boost     %8.3f us   (one directive other than a plain key)\n", messages.b_us);

    constexpr int process_rounds = 48;  // a multiple of 4: each order on each of two processors
    constexpr int entries = 12000;
    std::printf("processes logging at once: entries per second, median of %d interleaved pairs of %d entries\n",
                process_rounds, entries);
    std::printf("  processes   full call       floor   call / floor\n");
    for (const int processes : {1, 2, 4, 8, 16}) {
        std::vector<double> call_rates, floor_rates, ratios;
        for (int round = 0; round < process_rounds; ++round) {
            const bool call_first = round % 2 == 0;
            const auto run = [&](const std::function<void()> &work) {
                return entries_per_second(work, processes, entries / processes, round / 2);
            };
            const double first = run(call_first ? std::function<void()>(call) : std::function<void()>(floor));
            const double second = run(call_first ? std::function<void()>(floor) : std::function<void()>(call));
            const double call_rate = call_first ? first : second;
            const double floor_rate = call_first ? second : first;
            call_rates.push_back(call_rate);
            floor_rates.push_back(floor_rate);
            ratios.push_back(call_rate / floor_rate);
        }
        std::printf("  %9d  %10.0f  %10.0f  %6.3f\n", processes, median(call_rates), median(floor_rates),
                    median(ratios));
    }
    fs::remove_all(directory);
    return 0;
}
