// The cursor in process: records and files that differ only in the field under test, a save cut short before its
// rename, and the loss counted when the oldest kept record has the cursor record's second.
#include "reading/cursor.h"
#include "reading/replace_file.h"
#include "platform/locked_file.h"
#include "tool_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

namespace zephlog::tools {
namespace {

using test::temp_dir;

constexpr file_id the_file{64769, 1234, 1765400000123456789};

// The kept records and what records_after makes of a cursor on slot 2 of a ring of five (entries 0..4), once
// written to its text and read back, after `change` made the ring or the file differ in one thing. The record's
// bytes decide: another file that keeps it in its slot (a copy put back, a file moved away and back) is resumed,
// and another file is taken for a new one only when the record is not there.
struct twin_case {
    const char *name;
    std::function<void(std::vector<std::uint8_t> &bytes, file_id &file)> change;
    bool resumed;   // the records after slot 2, nothing lost; otherwise all kept records, with a loss
    bool replaced;  // the loss is that of a replaced file
};

TEST(Cursor, TellsRecordsAndFilesApartByEachFieldAlone) {
    const twin_case cases[] = {
        {"the same record of the same file", [](auto &, auto &) {}, true, false},
        {"the same slot and bytes, another time",
         [](auto &b, auto &) { ++b[store::slot_offset(2) + store::time_offset]; }, false, false},
        {"another entry number", [](auto &b, auto &) { ++b[store::slot_offset(2) + store::number_offset]; }, false,
         false},
        {"another file with the same inode number and device", [](auto &, auto &f) { ++f.birth; }, true, false},
        {"another device, the same inode number", [](auto &, auto &f) { ++f.device; }, true, false},
        {"another inode number", [](auto &, auto &f) { ++f.inode; }, true, false},
        {"another file, another time in the slot",
         [](auto &b, auto &f) {
             ++b[store::slot_offset(2) + store::time_offset];
             ++f.inode;
         },
         false, true},
    };
    temp_dir dir;
    const std::string path = dir.file("LOGFILE.DAT");
    test::store_numbered(path, 0, 5);
    const std::vector<std::uint8_t> bytes = test::read_bytes(path);
    const log_image image(path, bytes);
    const cursor at = *parse_cursor(cursor_text(cursor_of(image, kept_records(image)[2], the_file)));
    for (const twin_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> changed = bytes;
        file_id file = the_file;
        c.change(changed, file);
        const resumed after = records_after(log_image(path, changed), file, at);
        EXPECT_EQ(after.records.size(), c.resumed ? 2u : 5u);
        EXPECT_EQ(after.records.front().slot, c.resumed ? 3 : 0);
        EXPECT_EQ(after.lost.has_value(), !c.resumed);
        if (after.lost) {
            EXPECT_EQ(after.lost->replaced, c.replaced);
        }
    }
}

// Killed between the write of the temporary file and the rename, a save leaves the old cursor as it was, and its
// temporary file, which the next reader of the cursor removes (and only that one); the next save goes through.
TEST(Cursor, ASaveCutShortBeforeItsRenameLeavesTheOldCursorWhole) {
    temp_dir dir;
    const std::string path = dir.file("forward.cursor");
    const cursor old_place{7, 0x0123456789abcdef, 1765400007, the_file};
    const cursor new_place{8, 0xfedcba9876543210, 1765400008, the_file};
    save_cursor(path, old_place);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        before_cursor_rename = [] { _exit(9); };
        save_cursor(path, new_place);
        _exit(0);
    }
    EXPECT_EQ(test::wait_for(child), 9) << "the save never reached the point between write and rename";
    EXPECT_EQ(test::read_text(path), cursor_text(old_place));
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
            found.insert(entry.path().filename().string());
        }
        return found;
    };
    const std::set<std::string> left = names();
    ASSERT_EQ(left.size(), 2u) << "no temporary file left";
    const std::string other = "other.cursor" + std::prev(left.end())->substr(std::string("forward.cursor").size());
    test::write_bytes(dir.file(other), {});
    {
        const cursor_file taken(path, dir.file("LOGFILE.DAT"));
        EXPECT_EQ(taken.loaded().at, old_place);
        EXPECT_EQ(names(), (std::set<std::string>{"forward.cursor", "forward.cursor.lock", other}));
    }
    save_cursor(path, new_place);
    EXPECT_EQ(load_cursor(path).at, new_place);
}

// Entries 0..9, the cursor at entry 5; then 1000 entries within entry 5's second: the oldest kept record has the
// cursor record's time, and the ring still continues the cursor's, so the loss is counted: entries 6..9 and the
// first of the burst.
TEST(Cursor, CountsTheLossWhenTheOldestKeptRecordSharesTheCursorRecordsSecond) {
    temp_dir dir;
    const std::string path = dir.file("LOGFILE.DAT");
    test::store_numbered(path, 0, 10);
    const log_image image = log_image::read(path);
    const cursor at = cursor_of(image, kept_records(image)[5], the_file);
    const store::log_destination destination{&platform::system_file_ops, path.c_str()};
    for (unsigned n = 10; n < 1010; ++n) {
        store::log_record record = test::numbered_record(n);
        record.entry_time = static_cast<std::int32_t>(at.time);
        ASSERT_TRUE(store::store_record(destination, record));
    }
    const resumed after = records_after(log_image::read(path), the_file, at);
    ASSERT_EQ(after.records.size(), 999u);
    EXPECT_EQ(after.records.front().record.entry_time, at.time);
    ASSERT_TRUE(after.lost);
    EXPECT_EQ(after.lost->at_least, 5u);
}

// The one test of "the same file" that the cursor and the snapshot ask before writing beside the log: by the
// file's identity, whatever the spelling, so that a hard link or a symbolic link to the log is the log.
TEST(SameFile, IsTheFilesIdentityNotItsSpelling) {
    temp_dir dir;
    const std::string log = dir.file("LOGFILE.DAT"), other = dir.file("other.dat");
    test::write_bytes(log, {0, 0, 0, 0, 0, 0});
    test::write_bytes(other, {0, 0, 0, 0, 0, 0});
    ASSERT_EQ(link(log.c_str(), dir.file("hard").c_str()), 0);
    ASSERT_EQ(symlink(log.c_str(), dir.file("soft").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    const std::pair<std::string, bool> cases[] = {
        {log, true},
        {dir.file("hard"), true},
        {dir.file("soft"), true},
        {dir.file("sub") + "/../LOGFILE.DAT", true},
        {other, false},
        {dir.file("missing"), false},
    };
    for (const auto &[path, same] : cases) {
        EXPECT_EQ(same_file(path, log), same) << path;
        EXPECT_EQ(same_file(log, path), same) << path;
    }
    EXPECT_TRUE(same_file(dir.file("missing"), dir.file("sub") + "/../missing"));  // a file about to be made
}

}  // namespace
}  // namespace zephlog::tools
