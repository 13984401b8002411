// A writer in a process of its own: ring_writer PATH FIRST COUNT [PER_SECOND [stamped|text]] stores the numbered
// test entries FIRST to FIRST + COUNT - 1 in PATH, each under the writer's lock; with PER_SECOND, at that pace (the
// benchmarks' steady writers), otherwise as fast as it can.
// The fleet benchmark measures the time from a writer's call to the collector, so two more ways put the time of
// the call (the system clock, in microseconds since 1970) into the entry's text, "entry N at MICROSECONDS":
// `stamped` stores such entries in the ring (their time is the call's too), and `text` appends the same text as
// a line to PATH, a plain text file, as a program that logs to a file does for rsyslog's imfile. Both go through
// the same paced loop, so that the ring and the text file see the same pace and the same messages.
#include "tool_support.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace {

using store_fn = std::function<void(unsigned n)>;

// "entry N at MICROSECONDS", and the seconds of the same moment for the record's time.
struct stamped_line {
    std::string text;
    std::int32_t seconds;
};

stamped_line stamp(unsigned n) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    return {"entry " + std::to_string(n) + " at " + std::to_string(micros), static_cast<std::int32_t>(micros / 1000000)};
}

store_fn storer(const std::string &path, const std::string &way) {
    if (way.empty()) return [path](unsigned n) { zephlog::test::store_numbered(path, n, 1); };
    if (way == "stamped")
        return [path](unsigned n) {
            const stamped_line line = stamp(n);
            const std::string_view lines[] = {line.text};
            zephlog::test::store_one(path, zephlog::store::make_record(line.seconds, static_cast<int>(n % 5),
                                                                        static_cast<std::uint16_t>(n), lines));
        };
    if (way == "text") {
        auto out = std::make_shared<std::ofstream>(path, std::ios::app);
        if (!*out) throw std::runtime_error("cannot open " + path);
        // One write of a whole line each time, as a logging program's flushed line is, so imfile never sees half.
        return [out, path](unsigned n) {
            if (!(*out << stamp(n).text << '\n' << std::flush)) throw std::runtime_error("cannot write " + path);
        };
    }
    throw std::invalid_argument("unknown way of storing: " + way + " (stamped or text)");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc > 6) {
        std::cerr << "usage: ring_writer PATH FIRST COUNT [PER_SECOND [stamped|text]]\n";
        return 2;
    }
    try {
        const auto first = static_cast<unsigned>(std::atoi(argv[2]));
        const auto count = static_cast<unsigned>(std::atoi(argv[3]));
        const double per_second = argc >= 5 ? std::atof(argv[4]) : 0;
        const store_fn store = storer(argv[1], argc == 6 ? argv[5] : "");
        if (per_second <= 0) {
            for (unsigned n = 0; n < count; ++n) store(first + n);
            return 0;
        }
        // Each store at its own time counted from the start, so that the pace does not drift.
        const auto start = std::chrono::steady_clock::now();
        const std::chrono::duration<double> step(1.0 / per_second);
        for (unsigned n = 0; n < count; ++n) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(step * n));
            store(first + n);
        }
    } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
