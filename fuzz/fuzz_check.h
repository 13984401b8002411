// The fuzzers' checks: a failed one names itself and where it stands before the fuzzer stops on the crash.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_check_failed(const char *check, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, check);
    std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? void() : fuzz_check_failed(#condition, __FILE__, __LINE__))
