// The reader's code in process: the golden file, verify's faults, the follower's arithmetic, times and the
// arguments a shell message takes.
#include "api/entry.h"
#include "reading/feed.h"
#include "model/filter.h"
#include "model/log_image.h"
#include "platform/posix/system_calls.h"
#include "commands/shell_log.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zephlog::tools {
namespace {

using test::log_to_test_file;
using test::temp_dir;
using test::test_log_path;

struct expected_record {
    std::uint16_t slot;
    std::int32_t time;
    int type;
    std::uint16_t number;
    std::vector<std::string> lines;
};

// tests/data/golden.log, written byte by byte apart from the library: five records in slots 0 to 4.
const std::vector<expected_record> golden_records = {
    {0, 1765441800, 0, 1, {"Service started"}},
    {1, 1765441801, 1, 17, {"Disk /var is 91% full"}},
    {2, 1765441862, 2, 42, {"Three lines:", "second line", "third line"}},
    {3, 1765445400, 3, 500, {std::string(78, 'x')}},
    {4, 1765488000, 4, 65535, {"caf\xe9 \x1b[31m", "ends with CR\r"}},
};

const std::string golden_path = std::string(ZEPHLOG_TEST_DATA) + "/golden.log";

TEST(GoldenFile, DecodesEveryRecord) {
    const log_image image = log_image::read(golden_path);
    EXPECT_EQ(image.header(), (store::log_header{0, 0, 5}));
    const std::vector<kept_record> records = kept_records(image);
    ASSERT_EQ(records.size(), golden_records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const expected_record &want = golden_records[i];
        const store::log_record &got = records[i].record;
        EXPECT_EQ(records[i].slot, want.slot);
        EXPECT_EQ(got.entry_time, want.time);
        EXPECT_EQ(got.entry_type, want.type);
        EXPECT_EQ(got.error_number, want.number);
        ASSERT_EQ(got.line_count, want.lines.size());
        for (std::size_t j = 0; j < want.lines.size(); ++j) EXPECT_EQ(got.line(static_cast<int>(j)), want.lines[j]);
    }
    EXPECT_TRUE(verify(image).empty());
}

// A file of `count` numbered entries, stored through the writer.
std::string numbered_log(const temp_dir &dir, unsigned count) {
    const std::string path = dir.file("LOGFILE.DAT");
    test::store_numbered(path, 0, count);
    return path;
}

std::vector<unsigned> numbers_of(const std::vector<kept_record> &records) {
    std::vector<unsigned> numbers;
    for (const kept_record &entry : records) numbers.push_back(entry.record.error_number);
    return numbers;
}

std::vector<unsigned> run_of(unsigned first, unsigned count) {
    std::vector<unsigned> numbers;
    for (unsigned n = first; n < first + count; ++n) numbers.push_back(n);
    return numbers;
}

TEST(KeptRecords, FollowTheRingAcrossItsWrap) {
    temp_dir dir;
    const std::string path = numbered_log(dir, 1003);  // the first four have given way
    const log_image image = log_image::read(path);
    EXPECT_EQ(image.header(), (store::log_header{4, 4, 3}));
    EXPECT_EQ(numbers_of(kept_records(image)), run_of(4, 999));
    EXPECT_TRUE(verify(image).empty());
}

// A reader that comes while a writer is half-way through a store waits for it, for longer than a store under
// ordinary load takes, and then sees the whole entry: it keeps only a copy made while no writer held the lock. So
// does a follower's look that brings its last look up to date.
TEST(SharedRead, WaitsForABusyWriterAndNeverSeesAHalfStoredEntry) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "a look again" : "a first look");
        temp_dir dir;
        const std::string path = numbered_log(dir, 3);
        const log_image earlier = log_image::read(path);
        const earlier_look last_look{earlier, 2};
        platform::cc_file *writer = platform::cc_lock_open_ex2(path.c_str(), "RWBC", 384, 41, 1000);
        ASSERT_NE(writer, nullptr);
        const store::header_bytes header = store::encode_header({0, 0, 4});
        const store::record_bytes record = store::encode_record(test::numbered_record(3));
        platform::CCFWRITEBASE(header.data(), header.size(), 1, writer);
        ASSERT_EQ(platform::CCFSEEK(writer, static_cast<long>(store::slot_offset(3)), 0), 0);
        platform::CCFWRITEBASE(record.data(), record.size() / 2, 1, writer);

        std::optional<log_image> image;
        std::string failure;
        std::thread reader([&] {
            try {
                image.emplace(log_image::read(path, again ? std::optional(last_look) : std::nullopt));
            } catch (const log_error &e) {
                failure = e.what();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        platform::CCFWRITEBASE(record.data() + record.size() / 2, record.size() / 2, 1, writer);
        platform::cc_lock_close(writer);
        reader.join();
        ASSERT_TRUE(image) << failure;
        EXPECT_TRUE(verify(*image).empty());
        const std::vector<kept_record> records = kept_records(*image);
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records.back().record, test::numbered_record(3));
    }
}

bool same_bytes(const log_image &a, const log_image &b) { return std::ranges::equal(a.bytes(), b.bytes()); }

// A look again after `earlier`, whose records were all read.
log_image look_again(const std::string &path, const log_image &earlier) {
    return log_image::read(path, earlier_look{earlier, kept_records(earlier).back().slot});
}

// A follower's look again copies only what stores can have written since its last look; whatever was done to the
// file meanwhile, it shows the file as a whole copy does. `before` entries, the last look, then `change`.
struct look_again_case {
    const char *name;
    unsigned before;
    std::function<void(const std::string &path, const temp_dir &dir)> change;
};

TEST(LookAgain, ShowsTheFileAsAWholeCopyDoes) {
    const auto more = [](unsigned first, unsigned count) {
        return [=](const std::string &path, const temp_dir &) { test::store_numbered(path, first, count); };
    };
    const look_again_case cases[] = {
        {"nothing new", 10, more(0, 0)},
        {"one more into a ring not yet full", 10, more(10, 1)},
        {"the ring fills up", 990, more(990, 20)},
        {"across the end of the file", 1995, more(1995, 10)},
        {"a round whole: the same header", 1995, more(1995, 1000)},
        {"a round and a half", 1995, more(1995, 1500)},
        {"cut short", 1995, [](const std::string &path, const temp_dir &) {
             std::filesystem::resize_file(path, store::slot_offset(500));
         }},
        {"emptied, then three entries", 1995, [](const std::string &path, const temp_dir &) {
             std::filesystem::resize_file(path, 0);
             test::store_numbered(path, 5000, 3);
         }},
        {"replaced by another log", 1995, [](const std::string &path, const temp_dir &dir) {
             const std::string other = dir.file("OTHER.DAT");
             test::store_numbered(other, 7000, 1995);
             std::filesystem::rename(other, path);
         }},
    };
    for (const look_again_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = numbered_log(dir, c.before);
        const log_image earlier = log_image::read(path);
        c.change(path, dir);
        const log_image again = look_again(path, earlier);
        const log_image whole = log_image::read(path);
        EXPECT_TRUE(same_bytes(again, whole));
        EXPECT_EQ(numbers_of(kept_records(again)), numbers_of(kept_records(whole)));
    }
}

// What a look reads, through the system-call table; `on_head` runs once, right after a read of the header alone.
struct counted_reads {
    static inline std::size_t bytes = 0;
    static inline std::function<void()> on_head;
    counted_reads() {
        bytes = 0;
        platform::system_calls().pread = [](int fd, void *buffer, size_t count, off_t offset) -> ssize_t {
            const ssize_t got = platform::real_system_calls().pread(fd, buffer, count, offset);
            bytes += count;
            if (offset == 0 && count == store::header_size && on_head) std::exchange(on_head, nullptr)();
            return got;
        };
    }
    ~counted_reads() {
        platform::system_calls() = platform::real_system_calls();
        on_head = nullptr;
    }
};

// A follower at 1,000 entries a second looks 1,000 times a second: a look after one store reads a few slots, not
// the file twice.
TEST(LookAgain, ReadsOnlyWhatStoresWrote) {
    temp_dir dir;
    const std::string path = numbered_log(dir, 1500);
    const log_image earlier = log_image::read(path);
    test::store_numbered(path, 1500, 1);
    const counted_reads reads;
    const log_image again = look_again(path, earlier);
    EXPECT_LT(counted_reads::bytes, 10 * store::record_size);
    EXPECT_EQ(kept_records(again).back().record, test::numbered_record(1500));
}

// Stores that land between the look at the header and the copy of the slots it named write slots the look did not
// name: it must not keep the earlier copy's bytes for them.
TEST(LookAgain, StoresAfterTheHeaderWasReadAreNotMissed) {
    temp_dir dir;
    static std::string path;  // for the hook below, a plain function
    path = numbered_log(dir, 1500);
    const log_image earlier = log_image::read(path);
    const counted_reads reads;
    counted_reads::on_head = [] { test::store_numbered(path, 1500, 2); };
    const log_image again = look_again(path, earlier);
    EXPECT_TRUE(same_bytes(again, log_image::read(path)));
    EXPECT_EQ(kept_records(again).back().record, test::numbered_record(1501));
}

// Two stores that land inside the reader's first copy, after it read the header, made through the system-call
// table so that they happen every time: they overwrite the full ring's two oldest records, which that copy's
// header still counts. The reader must show neither that copy as it is (a new record as the oldest) nor give up:
// it shows the records no store touched, in their order.
TEST(SharedRead, StoresDuringTheCopyNeverShowAsTheRecordsTheyOverwrote) {
    temp_dir dir;
    static std::string path;  // for the read below, a plain function
    static int copies;
    path = numbered_log(dir, 999);
    copies = 0;
    const log_image full = log_image::read(path);
    const std::vector<kept_record> before = kept_records(full);
    struct restore {
        ~restore() { platform::system_calls() = platform::real_system_calls(); }
    } restore_calls;
    platform::system_calls().pread = [](int fd, void *buffer, size_t count, off_t offset) -> ssize_t {
        const auto real = platform::real_system_calls().pread;
        if (offset != 0 || count <= store::header_size || ++copies != 1) return real(fd, buffer, count, offset);
        const ssize_t head = real(fd, buffer, store::header_size, 0);
        test::store_numbered(path, 999, 2);  // into slot 999, then slot 0
        const ssize_t rest = real(fd, static_cast<char *>(buffer) + head, count - head, head);
        return rest < 0 ? rest : head + rest;
    };
    const log_image image = log_image::read(path);
    platform::system_calls() = platform::real_system_calls();
    EXPECT_EQ(copies, 2);  // the first round settles: a reader keeps up with writers that never pause
    // Slot 1 too is left out: the next store may be writing it.
    EXPECT_EQ(numbers_of(kept_records(image)), run_of(2, 997));
    EXPECT_TRUE(verify(image).empty());
    // A reader that had handed on record 1 lost nothing; one at record 0 lost record 1, not a ring's worth.
    const resumed after_1 = records_after(image, {}, cursor_of(full, before[1], {}));
    EXPECT_EQ(numbers_of(after_1.records), run_of(2, 997));
    EXPECT_FALSE(after_1.lost);
    const resumed after_0 = records_after(image, {}, cursor_of(full, before[0], {}));
    EXPECT_EQ(numbers_of(after_0.records), run_of(2, 997));
    ASSERT_TRUE(after_0.lost);
    EXPECT_EQ(after_0.lost->at_least, 1u);
}

// Each kind of damage, made to a good file of five entries, and the fault verify reports for it.
struct damage_case {
    const char *name;
    std::function<void(std::vector<std::uint8_t> &)> damage;
    std::string fault;  // as describe() gives it
    int shown;          // the records the reader shows; -1: it refuses the file, its ring cannot be made out
    std::size_t faults = 1;  // verify's, this one the last
};

std::size_t at(std::uint16_t slot, std::size_t offset) { return store::slot_offset(slot) + offset; }

const damage_case damage_cases[] = {
    {"tag", [](auto &b) { b[at(2, store::tag_offset)] = 0xE6; }, "slot 2: record tag is 998, not 999", 4},
    {"tag's high byte", [](auto &b) { b[at(2, store::tag_offset + 1)] = 0x04; }, "slot 2: record tag is 1255, not 999",
     4},
    {"no lines", [](auto &b) { b[at(1, store::line_count_offset)] = 0; }, "slot 1: line count is 0, not 1 to 3", 4},
    {"four lines", [](auto &b) { b[at(1, store::line_count_offset)] = 4; },
     "slot 1: line count is 4, not 1 to 3", 4},
    {"no NUL", [](auto &b) { b[at(3, store::lines_offset + 78)] = 'x'; },
     "slot 3: line 1 has no NUL at byte 78 of its slot", 5},
    {"fatal type", [](auto &b) { b[at(0, store::type_offset)] = 5; }, "slot 0: entry type is 5, not 0 to 4", 5},
    {"negative type", [](auto &b) { b[at(4, store::type_offset)] = 0xFF; },
     "slot 4: entry type is -1, not 0 to 4", 5},
    {"zero-filled", [](auto &b) { std::fill_n(b.begin() + at(2, 0), store::record_size, 0); },
     "slot 2: the record is all zero bytes: no entry was ever written there", 4},
    {"first_slot", [](auto &b) { b[1] = 0x04; }, "not a zephlog log file: its header names slots beyond the last slot 999 (first_slot)", -1},
    {"mark_slot", [](auto &b) { b[2] = 0xE8, b[3] = 0x03; },
     "not a zephlog log file: its header names slots beyond the last slot 999 (mark_slot)", -1},
    {"next_slot", [](auto &b) { b[4] = 0xFF, b[5] = 0xFF; },
     "not a zephlog log file: its header names slots beyond the last slot 999 (next_slot)", -1},
    // Text, as in /etc/shadow: its bytes and its size are not shown, and nothing more is said of it.
    {"not a log", [](auto &b) { std::fill(b.begin(), b.end(), 'x'); }, "not a zephlog log file: its header names slots beyond the last slot 999 (first_slot, mark_slot, next_slot)", -1},
    {"kept beyond the end", [](auto &b) { b.resize(store::slot_offset(3)); },
     "slot 3: the file ends at byte 750, before kept slots 3 to 4", 3},
    {"torn at the end", [](auto &b) { b.resize(store::slot_offset(3) + 100); },
     "slot 3: the file ends at byte 850, inside kept slots 3 to 4", 3, 2},  // and the size is no whole record
    {"partial record", [](auto &b) { b.resize(b.size() + 10); },
     "the file is 1256 bytes long and ends inside a record (not 6 + 248 * n)", 5},
    {"too long", [](auto &b) { b.resize(store::full_file_size + 1); },
     "the file is longer than a full log of 248006 bytes", 5},
    {"empty", [](auto &b) { b.clear(); }, "the file is empty: no entry has been stored in it", -1},
    {"short header", [](auto &b) { b.resize(5); }, "the file is 5 bytes long, shorter than its 6-byte header", -1},
};

// The reader shows the records it can make out and tells why it leaves the others out, with the same fault.
TEST(Verify, ReportsEachKindOfDamageWithItsSlotAndTheReaderShowsWhatItCan) {
    temp_dir dir;
    const std::vector<std::uint8_t> good = test::read_bytes(numbered_log(dir, 5));
    for (const damage_case &c : damage_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        const log_image image("damaged", bytes);
        const std::vector<fault> faults = verify(image);
        ASSERT_EQ(faults.size(), c.faults);
        EXPECT_EQ(describe(faults.back()), c.fault);
        if (c.shown < 0) {
            EXPECT_THROW(kept_records(image), log_error);
            continue;
        }
        const std::vector<kept_record> shown = kept_records(image);
        EXPECT_EQ(shown.size(), static_cast<std::size_t>(c.shown));
        for (const kept_record &entry : shown) EXPECT_EQ(entry.record.error_number, entry.slot);
        const std::vector<fault> left_out = store::unreadable_records(image);
        ASSERT_EQ(left_out.size(), c.shown < 5 ? 1u : 0u);
        if (!left_out.empty()) {
            EXPECT_EQ(describe(left_out[0]), c.fault);
        }
    }
}

TEST(Verify, IgnoresLineSlotsBeyondTheLineCount) {
    temp_dir dir;
    std::vector<std::uint8_t> bytes = test::read_bytes(numbered_log(dir, 2));
    // Slot 0 has one line: its second and third line slots and the reserved byte carry no meaning.
    for (std::size_t i = store::lines_offset + store::line_slot_size; i < store::record_size; ++i) {
        bytes[at(0, i)] = 'z';
    }
    const log_image image("unused slots", bytes);
    EXPECT_TRUE(verify(image).empty());
    EXPECT_EQ(kept_records(image)[0].record.line(0), "entry 0");
}

// What a follower is handed after `before` entries, then `after` more, against what was stored, in a ring that
// started empty at slot `start`.
struct follow_case {
    unsigned before, after;
    unsigned first_shown, shown;
    std::optional<unsigned> lost;  // at least this many entries lost
    std::uint16_t start = 0;
};

TEST(RecordFeed, TellsNewRecordsAndLossBetweenTwoLooks) {
    const follow_case cases[] = {
        {10, 0, 0, 0, {}},      {10, 5, 10, 5, {}},       {995, 10, 995, 10, {}},  // across the wrap
        {500, 998, 500, 998, {}}, {500, 999, 500, 999, {}},  // the last seen record just dropped
        {500, 1000, 501, 999, 1}, {500, 1999, 1500, 999, 1000}, {0, 999, 0, 999, {}},
        {0, 1000, 1, 999, 1},     {0, 3, 0, 3, {}},
        {0, 1005, 6, 999, 6, 995},  // seen empty at slot 995: the oldest kept record is in slot 1, past the wrap
    };
    for (const follow_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.after << " from slot " << c.start);
        temp_dir dir;
        const std::string path = dir.file("LOGFILE.DAT");
        std::vector<std::uint8_t> empty(c.start == 0 ? store::header_size : store::full_file_size);
        const store::header_bytes header = store::encode_header({c.start, c.start, c.start});
        std::copy(header.begin(), header.end(), empty.begin());
        test::write_bytes(path, empty);
        test::store_numbered(path, 0, c.before);
        record_feed feed(path, "");
        const record_feed::batch first = feed.next();
        if (!first.records.empty()) feed.handed_on(first.records.back());
        test::store_numbered(path, c.before, c.after);
        const record_feed::batch then = feed.next();
        EXPECT_EQ(numbers_of(then.records), run_of(c.first_shown, c.shown));
        EXPECT_EQ(then.lost.has_value(), c.lost.has_value());
        if (then.lost && c.lost) {
            EXPECT_EQ(then.lost->at_least, c.lost);
        }
        if (!then.records.empty()) feed.handed_on(then.records.back());
        EXPECT_TRUE(feed.next().records.empty());
    }
}

// Entries 0..2 read; then the file goes away and something takes its place before entry 3 is stored. What keeps
// record 2 in its slot is the file read before, whatever its identity: moved back, copied back (a new inode with
// the same bytes), or moved back over a new file that was read meanwhile. Another file is new: all its kept
// records, and the old one's unread entries reported lost, once, though nothing of the new file was handed on.
struct came_back_case {
    const char *name;
    std::function<void(const std::string &path, const std::string &away, record_feed &feed)> put_back;
    std::vector<unsigned> then;
    bool replaced;
};

TEST(RecordFeed, AFileThatCameBackIsResumedAndAnotherOneIsNew) {
    const came_back_case cases[] = {
        {"moved away and back", [](auto &path, auto &away, auto &) { std::filesystem::rename(away, path); },
         run_of(3, 1), false},
        {"copied back", [](auto &path, auto &away, auto &) { std::filesystem::copy_file(away, path); }, run_of(3, 1),
         false},
        {"moved back over a new file read meanwhile",
         [](auto &path, auto &away, record_feed &feed) {
             test::store_numbered(path, 100, 2);
             const record_feed::batch other = feed.next();
             EXPECT_EQ(numbers_of(other.records), run_of(100, 2));
             EXPECT_TRUE(other.lost && other.lost->replaced);
             feed.handed_on(other.records.back());
             std::filesystem::rename(away, path);
         },
         run_of(3, 1), false},
        {"another file, with no records yet",
         [](auto &path, auto &, record_feed &feed) {
             test::write_bytes(path, std::vector<std::uint8_t>(store::header_size, 0));
             const record_feed::batch empty = feed.next();
             EXPECT_TRUE(empty.records.empty());
             EXPECT_TRUE(empty.lost && empty.lost->replaced);
             EXPECT_FALSE(feed.next().lost) << "told again";
         },
         run_of(3, 1), false},
        {"another file", [](auto &path, auto &, auto &) { test::store_numbered(path, 50, 3); }, {50, 51, 52, 3}, true},
    };
    for (const came_back_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = dir.file("LOGFILE.DAT");
        const std::string away = path + ".away";
        test::store_numbered(path, 0, 3);
        record_feed feed(path, "");
        feed.handed_on(feed.next().records.back());
        std::filesystem::rename(path, away);
        EXPECT_TRUE(feed.next().records.empty());
        c.put_back(path, away, feed);
        test::store_numbered(path, 3, 1);
        const record_feed::batch again = feed.next();
        EXPECT_EQ(numbers_of(again.records), c.then);
        EXPECT_EQ(again.lost.has_value(), c.replaced);
        if (again.lost) {
            EXPECT_TRUE(again.lost->replaced);
        }
    }
}

// An emptied file (`: > FILE`) is waited for as a missing one, and the ring the next stores start in it is read
// from its oldest record, with a loss of unknown size: the file keeps no trace of what it held.
TEST(RecordFeed, AnEmptiedFileIsWaitedForAndItsNewRingRead) {
    temp_dir dir;
    const std::string path = dir.file("LOGFILE.DAT");
    test::store_numbered(path, 0, 500);
    record_feed feed(path, "");
    feed.handed_on(feed.next().records.back());
    std::filesystem::resize_file(path, 0);
    const record_feed::batch empty = feed.next();
    EXPECT_TRUE(empty.records.empty());
    EXPECT_FALSE(empty.lost);
    test::store_numbered(path, 500, 10);
    const record_feed::batch then = feed.next();
    EXPECT_EQ(numbers_of(then.records), run_of(500, 10));
    ASSERT_TRUE(then.lost);
    EXPECT_FALSE(then.lost->at_least);
}

// The loss told is a lower bound that holds: never more than the entries that can have come since, and where the
// ring may have gone round more than once, said so. Entries 0..499 read, the last in slot 499; then `change`.
struct loss_case {
    const char *name;
    std::function<void(const std::string &path)> change;
    std::optional<unsigned> at_least;
    bool more_may_be_lost;
};

TEST(RecordFeed, LossCountsAreLowerBoundsThatHold) {
    const loss_case cases[] = {
        {"1500 more: one lap", [](auto &path) { test::store_numbered(path, 500, 1500); }, 501, true},
        {"2818 more: the ring went round twice, 1819 lost", [](auto &path) { test::store_numbered(path, 500, 2818); },
         819, true},
        {"emptied, then 10 entries",
         [](auto &path) {
             std::filesystem::resize_file(path, 0);
             test::store_numbered(path, 500, 10);
         },
         {}, false},
        {"emptied, then 998 entries",
         [](auto &path) {
             std::filesystem::resize_file(path, 0);
             test::store_numbered(path, 500, 998);
         },
         {}, false},
    };
    for (const loss_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = dir.file("LOGFILE.DAT");
        test::store_numbered(path, 0, 500);
        record_feed feed(path, "");
        feed.handed_on(feed.next().records.back());
        c.change(path);
        const record_feed::batch then = feed.next();
        ASSERT_TRUE(then.lost);
        EXPECT_EQ(then.lost->at_least, c.at_least);
        const std::string told = describe(*then.lost, path);
        EXPECT_EQ(told.find("the ring went round, more may be lost") != std::string::npos, c.more_may_be_lost)
            << told;
    }
}

// 20 entries, the first `read` of them handed on; then the file is cut short or slots are zeroed. The records
// kept after the one read last are handed on, each slot that lost its record is named, and when the record read
// last is among them, the file is told to be cut short, once, with the entries after it that went unread counted
// exactly (never as entries overwritten).
struct gone_case {
    const char *name;
    unsigned read;
    std::function<void(const std::string &path)> damage;
    std::vector<unsigned> handed_on;
    std::size_t unreadable;
    std::optional<unsigned> unread;  // the loss told, when the record read last is gone
};

TEST(RecordFeed, ARecordGoneInPlaceIsToldAsCutShortWithTheEntriesReallyLost) {
    const unsigned held = (2000 - store::slot_offset(0)) / store::record_size;  // whole slots in 2000 bytes
    const auto cut = [](const std::string &path) { std::filesystem::resize_file(path, 2000); };
    const auto zero = [](std::vector<std::uint16_t> slots) {
        return [slots](const std::string &path) {
            std::vector<std::uint8_t> bytes = test::read_bytes(path);
            for (std::uint16_t slot : slots) {
                std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(store::slot_offset(slot)), store::record_size,
                            0);
            }
            test::write_bytes(path, bytes);
        };
    };
    const gone_case cases[] = {
        {"all 20 read, cut to 2000 bytes", 20, cut, {}, 1, 0},
        {"6 read, cut to 2000 bytes", 6, cut, run_of(6, held - 6), 1, {}},
        {"10 read, the last one read and a later one zeroed", 10, zero({9, 12}), {10, 11, 13, 14, 15, 16, 17, 18, 19},
         2, 1},
    };
    for (const gone_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = dir.file("LOGFILE.DAT");
        test::store_numbered(path, 0, 20);
        record_feed feed(path, "");
        const std::vector<kept_record> first = feed.next().records;
        feed.handed_on(first[c.read - 1]);
        c.damage(path);
        const record_feed::batch after = feed.next();
        EXPECT_EQ(numbers_of(after.records), c.handed_on);
        EXPECT_EQ(after.unreadable.size(), c.unreadable);
        ASSERT_EQ(after.lost.has_value(), c.unread.has_value());
        if (after.lost) {
            EXPECT_TRUE(after.lost->cut_short);
            EXPECT_FALSE(after.lost->replaced);
            EXPECT_EQ(after.lost->at_least, c.unread);
            EXPECT_NE(describe(*after.lost, path).find(" was cut short or zeroed: the entry read last is gone"),
                      std::string::npos);
        }
        if (!after.records.empty()) feed.handed_on(after.records.back());
        const record_feed::batch again = feed.next();
        EXPECT_TRUE(again.records.empty());
        EXPECT_FALSE(again.lost) << "told again";
        test::store_numbered(path, 20, 1);
        const record_feed::batch next = feed.next();
        EXPECT_EQ(numbers_of(next.records), run_of(20, 1));
        EXPECT_FALSE(next.lost);
    }
}

TEST(ParseTime, ReadsTheFormsPeopleWrite) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t now = 1765441865;  // 2025-12-11 08:31:05 UTC
    const std::pair<const char *, std::int64_t> good[] = {
        {"2025-12-11 08:30:05", 1765441805}, {"2025-12-11T08:30", 1765441800}, {"2025-12-11", 1765411200},
        {"08:30", 1765441800}, {"today", 1765411200}, {"yesterday", 1765324800}, {"now", now},
        {"-15m", now - 900}, {"+2h", now + 7200}, {"-1d", now - 86400}, {"@1765441800", 1765441800},
        // An offset's minutes take its sign: 08:30 at -03:30 is 12:00 UTC, at +05:30 03:00 UTC.
        {"2025-12-11T08:30-03:30", 1765454400}, {"2025-12-11T08:30+05:30", 1765422000},
        {"2025-12-11T08:30-0330", 1765454400}, {"2025-12-11T08:30Z", 1765441800},
    };
    for (const auto &[text, value] : good) EXPECT_EQ(parse_time(text, now), value) << text;
    for (const char *bad : {"", "soon", "2025-13-01", "2025-12-11 25:00", "08:30 ", "-15", "-x m", "@12x", "+"}) {
        EXPECT_EQ(parse_time(bad, now), std::nullopt) << bad;
    }
}

TEST(ShellArguments, CountWhatEachModeTakes) {
    const std::pair<const char *, std::size_t> cases[] = {
        {"plain text", 0},         {"%1% and %2%", 2},   {"%1% and %3%", 1},  {"kept %1 as written %s", 0},
        {"%s is %s", 2},           {"%-10.3s|%%", 1},    {"100%% sure", 0},   {"%1%%1%", 1},
    };
    for (const auto &[message, count] : cases) EXPECT_EQ(arguments_taken(message), count) << message;
    for (const char *bad : {"%d items", "%5$s", "%*s", "trailing %", "%ls", "%n"}) {
        EXPECT_THROW(arguments_taken(bad), std::invalid_argument) << bad;
    }
}

TEST(ShellLog, PassesTheStringsTheMessageTakes) {
    temp_dir dir;
    test_log_path = dir.file("LOGFILE.DAT");
    std::string twenty_keys;
    std::vector<std::string> twenty_args;
    for (char c = 'a'; c < 'a' + 20; ++c) {
        // Appended piece by piece: "%" + a temporary string makes g++ 12 at -O3 warn of an overlap that is none.
        twenty_keys.append("%").append(std::to_string(c - 'a' + 1)).append("%");
        twenty_args.emplace_back(1, c);
    }
    const std::tuple<std::string, std::vector<std::string>, std::string> cases[] = {
        {"Job %1% failed: %2%", {"backup", "-x"}, "Job backup failed: -x"},
        {"%-6s|%.2s at 100%%", {"disk", "sda"}, "disk  |sd at 100%"},
        {"kept %1 as written", {}, "kept %1 as written"},
        {twenty_keys, twenty_args, "abcdefghijklmnopqrst"},
    };
    for (const auto &[message, args, line] : cases) {
        log_from_shell(2, 7, message, args, log_to_test_file);
        EXPECT_EQ(kept_records(log_image::read(test_log_path)).back().record.line(0), line) << message;
    }
}

TEST(ShellLog, RefusesArgumentsTheMessageDoesNotTakeBeforeLogging) {
    temp_dir dir;
    test_log_path = dir.file("LOGFILE.DAT");
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Job %1% failed after %2% tries", {"backup"}}, {"as written", {"extra"}}, {"%s and %s", {"1", "2", "3"}},
        {"%d items", {"5"}},
    };
    for (const auto &[message, args] : cases) {
        EXPECT_THROW(log_from_shell(2, 7, message, args, log_to_test_file), std::invalid_argument) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(test_log_path));
}

}  // namespace
}  // namespace zephlog::tools
