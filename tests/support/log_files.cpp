/*
 * Builds the numbered test records and stores them through the real writer, one store_record call
 * per record, and reads or overwrites a log file's raw bytes so that a test can inspect or damage
 * it.
 */
#include "log_files.h"

#include "platform/locked_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zephlog::test {

store::log_record numbered_record(unsigned n) {
    const std::string line = "entry " + std::to_string(n);
    const std::string_view lines[] = {line};
    // The time is the base plus n, the type cycles through 0..4 and the number keeps n's low 16
    // bits, so n = 65541 gives type 1 and number 5.
    return store::make_record(static_cast<std::int32_t>(1765400000 + n), static_cast<int>(n % 5),
                              static_cast<std::uint16_t>(n), lines);
}

void store_one(const std::string &path, const store::log_record &record) {
    const store::log_destination destination{&platform::system_file_ops, path.c_str()};
    if (!store::store_record(destination, record)) throw std::runtime_error("cannot store in " + path);
}

void store_numbered(const std::string &path, unsigned first, unsigned count) {
    // Each entry goes through store_one on its own, so each one takes the writer's lock
    // separately; the first failure throws and leaves the earlier entries stored.
    for (unsigned n = first; n < first + count; ++n) store_one(path, numbered_record(n));
}

std::vector<std::uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zephlog::test
