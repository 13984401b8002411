// The clock seam, the same on every OS: clock_now reads the clock a test set, or the system's.
#include "platform/services.h"

#include <atomic>

namespace zephlog::platform {
namespace {

std::atomic<clock_function> set_clock_function{nullptr};

}  // namespace

void set_clock(clock_function clock) { set_clock_function.store(clock, std::memory_order_relaxed); }

std::int32_t clock_now() {
    const clock_function clock = set_clock_function.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : system_clock_now();
}

}  // namespace zephlog::platform
