// A writer in a process of its own: ring_writer PATH FIRST COUNT [PER_SECOND] stores the numbered test entries
// FIRST to FIRST + COUNT - 1 in PATH, each under the writer's lock; with PER_SECOND, at that pace (the benchmarks'
// steady writers), otherwise as fast as it can.
#include "tool_support.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: ring_writer PATH FIRST COUNT [PER_SECOND]\n";
        return 2;
    }
    try {
        const auto first = static_cast<unsigned>(std::atoi(argv[2]));
        const auto count = static_cast<unsigned>(std::atoi(argv[3]));
        const double per_second = argc == 5 ? std::atof(argv[4]) : 0;
        if (per_second <= 0) {
            zephlog::test::store_numbered(argv[1], first, count);
            return 0;
        }
        // Each store at its own time counted from the start, so that the pace does not drift.
        const auto start = std::chrono::steady_clock::now();
        const std::chrono::duration<double> step(1.0 / per_second);
        for (unsigned n = 0; n < count; ++n) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(step * n));
            zephlog::test::store_numbered(argv[1], first + n, 1);
        }
    } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
