// Log files for the tests of the zephlog command, written through the real writer or byte by byte. Portable: the
// Windows build's tests use them too.
#pragma once

#include "store/format.h"
#include "store/writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zephlog::test {

// The record of the n-th entry of a test: number n (mod 65536), time base + n, type n % 5, line "entry n".
store::log_record numbered_record(unsigned n);

// Stores `record` in `path` through the writer, under its lock.
void store_one(const std::string &path, const store::log_record &record);

// Stores the entries first .. first + count - 1 in `path` through the writer, under its lock.
void store_numbered(const std::string &path, unsigned first, unsigned count);

std::vector<std::uint8_t> read_bytes(const std::string &path);
void write_bytes(const std::string &path, const std::vector<std::uint8_t> &bytes);

}  // namespace zephlog::test
