// Helpers of the store tests: a private directory per test, and the log file's bytes read back.
#pragma once

#include "log_to.h"
#include "store/format.h"
#include "store/reader.h"
#include "store/writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace store_test {

namespace fs = std::filesystem;
using namespace zephlog::store;
using zephlog::platform::system_file_ops;

using bytes = std::vector<std::uint8_t>;

// The file's bytes as the store's reader sees them; a test that expects a ring checks it has no ring faults.
inline ring_image image_of(const bytes &data) { return ring_image(data); }

inline log_header header_in(const bytes &data) {
    EXPECT_GE(data.size(), header_size);
    return data.size() < header_size ? log_header{} : image_of(data).header();
}

inline log_record record_in(const bytes &data, std::uint16_t slot) {
    const ring_image image = image_of(data);
    EXPECT_TRUE(image.holds_slot(slot)) << "slot " << slot;
    return image.holds_slot(slot) ? image.record(slot) : log_record{};
}

// The record of an entry with these lines.
inline log_record record_of(std::int32_t time, int type, std::uint16_t number,
                            std::initializer_list<std::string_view> lines) {
    return make_record(time, type, number, lines);
}

// A directory of its own for each test, so that tests may run in parallel.
class LogFileTest : public testing::Test {
protected:
    zephlog::test::temp_dir dir;

    log_destination destination() const { return {&system_file_ops, path.c_str()}; }

    void store(std::int32_t time, std::initializer_list<std::string_view> lines, int type = 1,
               std::uint16_t number = 7) const {
        ASSERT_TRUE(store_record(destination(), record_of(time, type, number, lines)));
    }

    bytes contents() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void set_contents(const bytes &data) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    }

    log_header header() const { return header_in(contents()); }
    void set_header(const log_header &header) const {
        bytes data = contents();
        data.resize(std::max(data.size(), header_size));
        const header_bytes encoded = encode_header(header);
        std::copy(encoded.begin(), encoded.end(), data.begin());
        set_contents(data);
    }

    log_record record(std::uint16_t slot) const { return record_in(contents(), slot); }

    // Every kept record, oldest first, from one read of the file, which must hold a readable ring.
    std::vector<log_record> kept_records() const {
        const ring_image image = image_of(contents());
        const std::vector<fault> faults = ring_faults(image);
        EXPECT_TRUE(faults.empty()) << describe(faults.front());
        std::vector<log_record> records;
        if (!faults.empty()) return records;
        for (const kept_record &kept : zephlog::store::kept_records(image)) records.push_back(kept.record);
        return records;
    }

    // The first line of every kept record, oldest first.
    std::vector<std::string> kept_lines() const {
        std::vector<std::string> lines;
        for (const log_record &r : kept_records()) lines.emplace_back(r.line(0));
        return lines;
    }

    const fs::path &directory = dir.path();
    std::string path = dir.file("LOGFILE.DAT");
};

using zephlog::test::log_to;

}  // namespace store_test
