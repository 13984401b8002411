// A call whose message is verbatim, printf or plain positional allocates nothing on the heap. This program
// replaces the global operator new, so that every allocation of the library's code in it is counted.
#include "log_to.h"
#include "no_file.h"
#include "samples.h"
#include "temp_dir.h"
#include "zephlog_strings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

ZEPHLOG_SAMPLE_STRING_TABLE()

namespace {
std::atomic<long> allocations{0};
}  // namespace

void *operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }

namespace {

namespace platform = zephlog::platform;
namespace store = zephlog::store;
using zephlog::test::log_to;
using zephlog::test::no_file_ops;
using zephlog::test::nowhere;


long allocations_of(void (*call)()) {
    call();  // the first call finds the string table and reads the time zone, once for the process
    const long before = allocations.load();
    for (int i = 0; i < 10; ++i) call();
    return allocations.load() - before;
}

TEST(Allocations, NoneInACallOfTheCommonModes) {
    const struct {
        const char *mode;
        void (*call)();
    } cases[] = {
        {"verbatim", [] { log_to(nowhere, 2, 1, "Nightly backup started\nsecond line\nthird\nfourth"); }},
        {"verbatim, a lone %1", [] { log_to(nowhere, 2, 1, "Placeholder %1 not filled in"); }},
        {"printf", [] { log_to(nowhere, 2, 1, "Target %s is %d%% full", "/srv/backup", 91); }},
        {"plain positional", [] { log_to(nowhere, 3, 42, "Copy of %1% failed after %2% tries %%", "/home", "3"); }},
        {"long positional", [] {
             static const std::string long_text(3000, 'x');
             log_to(nowhere, 3, 42, "%1% and %1%", long_text.c_str());
         }},
    };
    for (const auto &c : cases) EXPECT_EQ(allocations_of(c.call), 0) << c.mode;
}

// The store's open handle does not come from the heap either.
TEST(Allocations, NoneInAStoredCall) {
    static const zephlog::test::temp_dir directory;
    static const std::string file = directory.file("LOGFILE.DAT");
    EXPECT_EQ(allocations_of([] {
                  log_to({&platform::system_file_ops, file.c_str()}, 3, 42, "Copy of %1% failed", "/home");
              }),
              0);
}

}  // namespace
