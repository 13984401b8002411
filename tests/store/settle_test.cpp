// Two copies of the log file taken while writers kept storing, settled into the records no store touched: the
// copies are real files written by the writer, so their headers are the writer's own.
#include "store/settle.h"
#include "store_support.h"

#include <functional>
#include <optional>

namespace store_test {
namespace {

// The bytes of a file into which the writer stored the entries numbered 0 .. count - 1 (the number is the record's
// error number), in a file of its own under `dir`.
bytes stored_bytes(const zephlog::test::temp_dir &dir, const char *name, unsigned count) {
    const std::string path = dir.file(name);
    const log_destination destination{&system_file_ops, path.c_str()};
    for (unsigned n = 0; n < count; ++n) {
        const std::string line = "entry " + std::to_string(n);
        const std::string_view lines[] = {line};
        const log_record record = make_record(static_cast<std::int32_t>(1765400000 + n), static_cast<int>(n % 5),
                                              static_cast<std::uint16_t>(n), lines);
        EXPECT_TRUE(store_record(destination, record));
    }
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned> numbers_of(const ring_image &image) {
    std::vector<unsigned> numbers;
    for (const kept_record &entry : kept_records(image)) numbers.push_back(entry.record.error_number);
    return numbers;
}

std::vector<unsigned> run_of(unsigned first, unsigned count) {
    std::vector<unsigned> numbers;
    for (unsigned n = first; n < first + count; ++n) numbers.push_back(n);
    return numbers;
}

// The first copy taken with `before` entries stored, the second after `between` more, the header read last after
// `after` more.
struct settle_case {
    const char *name;
    unsigned before, between, after;
    std::function<void(bytes &first, bytes &second, bytes &head)> change;  // what else happened to the bytes
    std::vector<unsigned> kept;  // the numbers of the records the settled copy keeps; empty: not settled
};

TEST(SettleCopies, SettlesCopiesTakenWhileWritersStoreIntoTheRecordsNoStoreTouched) {
    const auto nothing = [](auto &, auto &, auto &) {};
    const settle_case cases[] = {
        {"stores after the last kept slot", 5, 2, 1, nothing, run_of(0, 5)},
        {"stores over the oldest of a full ring", 1003, 2, 1, nothing, run_of(7, 996)},
        {"the ring fills meanwhile", 997, 3, 0, nothing, run_of(1, 996)},
        {"a ring started afresh", 5, 0, 0,
         [](auto &, auto &, auto &head) {
             const header_bytes fresh = encode_header({0, 0, 1});
             head.assign(fresh.begin(), fresh.end());
         },
         {}},
        {"a kept record that changed (the ring went round)", 5, 1, 0, [](auto &, auto &second, auto &) { second[10] ^= 1; },
         {}},
        {"a file that grows, ending inside the slot being written", 5, 0, 0,
         [](auto &first, auto &second, auto &) {
             first.resize(first.size() + 100, 0xAB);
             second.resize(second.size() + 200, 0xAB);
         },
         run_of(0, 5)},
    };
    for (const settle_case &c : cases) {
        SCOPED_TRACE(c.name);
        zephlog::test::temp_dir dir;
        bytes first = stored_bytes(dir, "first", c.before);
        bytes second = stored_bytes(dir, "second", c.before + c.between);
        bytes head = stored_bytes(dir, "head", c.before + c.between + c.after);
        head.resize(header_size);
        c.change(first, second, head);
        const bytes unchanged = first;
        const std::optional<overwritten_run> settled = settle_copies(first, second, head);
        ASSERT_EQ(settled.has_value(), !c.kept.empty());
        if (!settled) {
            EXPECT_EQ(first, unchanged);
            continue;
        }
        const ring_image image(first);
        EXPECT_EQ(numbers_of(image), c.kept);
        EXPECT_TRUE(verify(image).empty()) << describe(verify(image).front());
    }
}

}  // namespace
}  // namespace store_test
