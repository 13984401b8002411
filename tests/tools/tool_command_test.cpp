// The zephlog command as users run it: a child process reading, following and checking log files, and logging
// entries through the library.
#include "platform/tool_services.h"
#include "tool_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace zephlog::test {
namespace {

using nlohmann::json;

const std::string golden_path = std::string(ZEPHLOG_TEST_DATA) + "/golden.log";

class ZephlogCommand : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);  // the children show times in UTC
        unsetenv("ZEPHLOG_LABELS");
    }
    temp_dir dir;
};

std::vector<json> json_lines(const std::string &text) {
    std::vector<json> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) objects.push_back(json::parse(line));  // strict UTF-8
    return objects;
}

std::vector<unsigned> numbers_in(const std::vector<json> &objects) {
    std::vector<unsigned> numbers;
    for (const json &object : objects) numbers.push_back(object.at("number").get<unsigned>());
    return numbers;
}

std::string unhex(const std::string &hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

TEST_F(ZephlogCommand, ShowsTheGoldenFileAsText) {
    const run_result shown = zephlog({"show", golden_path}, dir);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out,
              "2025-12-11 08:30:00 00001 0 INFO      Service started\n"
              "2025-12-11 08:30:01 00017 1 NOTICE    Disk /var is 91% full\n"
              "2025-12-11 08:31:02 00042 2 WARNING   Three lines:\n"
              "                                      second line\n"
              "                                      third line\n"
              "2025-12-11 09:30:00 00500 3 ERROR     " + std::string(78, 'x') + "\n"
              "2025-12-11 21:20:00 65535 4 SEVERE    caf\\xe9 \\x1b[31m\n"
              "                                      ends with CR\n");
    const run_result labelled = zephlog({"show", "-r", "-n", "1", "--labels", "a,b,c,d,Bad", golden_path}, dir);
    EXPECT_EQ(labelled.out.substr(0, 38), "2025-12-11 21:20:00 65535 4 Bad       ");
}

TEST_F(ZephlogCommand, JsonLinesParseBackToTheRecords) {
    // A file with every byte value 1..255 in its lines, next to the golden one.
    const std::string path = dir.file("bytes.log");
    store_numbered(path, 0, 1);
    std::vector<std::string> lines;
    for (int start = 1; start < 256; start += 78) {
        std::string line;
        for (int b = start; b < std::min(start + 78, 256); ++b) line += static_cast<char>(b);
        lines.push_back(line);
    }
    const std::vector<std::string_view> views(lines.begin(), lines.begin() + 3);
    store::log_destination destination{&platform::system_file_ops, path.c_str()};
    ASSERT_TRUE(store::store_record(destination, store::make_record(-1, 3, 7, views)));

    for (const std::string &file : {golden_path, path}) {
        SCOPED_TRACE(file);
        const run_result shown = zephlog({"show", "-o", "json", file}, dir);
        ASSERT_EQ(shown.status, 0) << shown.err;
        const std::vector<json> objects = json_lines(shown.out);
        std::vector<std::uint8_t> bytes = read_bytes(file);
        ASSERT_EQ(objects.size(), bytes[4]);  // next_slot: these files start at slot 0
        for (std::size_t slot = 0; slot < objects.size(); ++slot) {
            const json &object = objects[slot];
            const auto offset = store::slot_offset(static_cast<std::uint16_t>(slot));
            const std::span<const std::uint8_t, store::record_size> stored(&bytes[offset], store::record_size);
            const store::log_record record = store::decode_record(stored);
            EXPECT_EQ(object.at("slot"), slot);
            EXPECT_EQ(object.at("time"), record.entry_time);
            EXPECT_EQ(object.at("type"), record.entry_type);
            EXPECT_EQ(object.at("number"), record.error_number);
            ASSERT_EQ(object.at("lines").size(), record.line_count);
            const bool exact = object.contains("lines_hex");
            for (int i = 0; i < record.line_count; ++i) {
                const std::string line =
                    exact ? unhex(object.at("lines_hex")[i]) : object.at("lines")[i].get<std::string>();
                EXPECT_EQ(line, record.line(i));
            }
        }
    }
    const std::vector<json> last = json_lines(zephlog({"show", "-o", "json", "-n", "1", path}, dir).out);
    EXPECT_TRUE(last[0].at("iso").is_null());  // a time of -1 is unknown, not the last second of 1969
    EXPECT_EQ(last[0].at("type_name"), "ERROR");
    EXPECT_EQ(last[0].at("lines")[0].get<std::string>().substr(0, 3), "\x01\x02\x03");  // controls escaped, intact
}

TEST_F(ZephlogCommand, FiltersByTypeNumberAndTime) {
    const std::pair<std::vector<std::string>, std::vector<unsigned>> cases[] = {
        {{}, {1, 17, 42, 500, 65535}},
        {{"-t", "2,3"}, {42, 500}},
        {{"--type", "warning", "-t", "0"}, {1, 42}},
        {{"-e", "42,65535"}, {42, 65535}},
        {{"--since", "2025-12-11 09:00"}, {500, 65535}},
        {{"--until", "@1765441801"}, {1, 17}},
        {{"--since", "2025-12-11 08:30:01", "--until", "2025-12-11 09:30"}, {17, 42, 500}},
        {{"-n", "2"}, {500, 65535}},
        {{"-r", "-n", "2"}, {65535, 500}},
        {{"-t", "0,1,2", "-n", "1"}, {42}},
        {{"-e", "9"}, {}},
        {{"-p", "error"}, {500, 65535}},
        {{"-p", "notice..warn"}, {17, 42}},
        {{"--priority", "..1", "-t", "1,2"}, {17}},
        {{"-g", "disk"}, {17}},
        {{"-g", "LINE"}, {}},  // a capital letter: case counts
        {{"--grep", "^second|^x+$"}, {42, 500}},
        {{"-p", "e", "-g", "\\x1b"}, {65535}},
        {{"--since", "2025-12-11 08:31", "-g", "e|x", "-p", "..error"}, {42, 500}},
    };
    for (const auto &[options, numbers] : cases) {
        std::vector<std::string> args{"show", "-o", "json", golden_path};
        args.insert(args.end(), options.begin(), options.end());
        const run_result shown = zephlog(args, dir);
        ASSERT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(numbers_in(json_lines(shown.out)), numbers) << testing::PrintToString(options);
    }
    for (const std::vector<std::string> &wrong :
         {std::vector<std::string>{"-t", "7"}, {"-t", "LOUD"}, {"--since", "soon"}, {"-e", "70000"}, {"-o", "xml"},
          {"-p", "loud"}, {"-p", "error..info"}, {"-g", "a(b"}, {"--since", "yesterday 8"}, {"--color", "pink"}}) {
        std::vector<std::string> args{"show", golden_path};
        args.insert(args.end(), wrong.begin(), wrong.end());
        const run_result shown = zephlog(args, dir);
        EXPECT_EQ(shown.status, 2) << testing::PrintToString(wrong);
        EXPECT_EQ(shown.out, "");
        EXPECT_NE(shown.err, "");
    }
}

TEST_F(ZephlogCommand, UsageErrorsSayWhatIsAccepted) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-g", "Disk (full"}, "--grep: the pattern 'Disk (full' is not valid at position 10: missing closing"},
        {{"--since", "soon"}, "'yesterday 08:00'"},
        {{"--until", "2 fortnights ago"}, "'1 hour ago' (seconds, minutes, hours, days, weeks), '5min ago'"},
        {{"-p", "e..n"}, "the range 'e..n' is empty"},
    };
    for (const auto &[options, message] : cases) {
        std::vector<std::string> args{"show", golden_path};
        args.insert(args.end(), options.begin(), options.end());
        const run_result shown = zephlog(args, dir);
        EXPECT_EQ(shown.status, 2);
        EXPECT_NE(shown.err.find(message), std::string::npos) << shown.err;
    }
}

TEST_F(ZephlogCommand, OutputModesAndColour) {
    const std::string last_two = "2025-12-11 09:30:00 00500 3 ERROR     " + std::string(78, 'x') + "\n";
    const std::tuple<std::vector<std::string>, const char *, std::string> cases[] = {
        {{"-o", "short-iso"}, "UTC",
         "2025-12-11T09:30:00+00:00 00500 3 ERROR     " + std::string(78, 'x') + "\n"},
        {{"-o", "short-iso"}, "Asia/Kolkata",
         "2025-12-11T15:00:00+05:30 00500 3 ERROR     " + std::string(78, 'x') + "\n"},
        {{"-o", "short-iso", "--utc"}, "Asia/Kolkata",
         "2025-12-11T09:30:00+00:00 00500 3 ERROR     " + std::string(78, 'x') + "\n"},
        {{"--utc"}, "Asia/Kolkata", last_two},
        {{"-o", "cat"}, "UTC", std::string(78, 'x') + "\n"},
        {{"--color", "auto"}, "UTC", last_two},  // not a terminal
        {{"--color", "always"}, "UTC", "\x1b[31m" + last_two.substr(0, last_two.size() - 1) + "\x1b[0m\n"},
        {{"--color", "never"}, "UTC", last_two},
    };
    for (const auto &[options, zone, shown] : cases) {
        setenv("TZ", zone, 1);
        std::vector<std::string> args{"show", golden_path, "-t", "3"};
        args.insert(args.end(), options.begin(), options.end());
        const run_result result = zephlog(args, dir);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, shown) << testing::PrintToString(options) << zone;
    }
    setenv("TZ", "UTC", 1);
    const run_result as_json =
        zephlog({"show", "-o", "json", "--utc", "--color", "always", "-n", "1", golden_path}, dir);
    EXPECT_EQ(json_lines(as_json.out).at(0).at("iso"), "2025-12-11T21:20:00+00:00");  // never coloured
}

TEST_F(ZephlogCommand, TextEscapesWhatWouldDriveOrReorderTheTerminal) {
    const std::string path = dir.file("hostile.log");
    const std::string_view lines[] = {"csi \xc2\x9b" "2J and \x1b[2J",  // a C1 CSI, then the C0 one
                                      "\xe2\x80\xae" "txt.exe \xe2\x81\xa6x\xe2\x81\xa9",  // bidi override, isolate
                                      "fine: caf\xc3\xa9 \xc2\xa0 \xe2\x80\x94"};
    store::log_destination destination{&platform::system_file_ops, path.c_str()};
    ASSERT_TRUE(store::store_record(destination, store::make_record(1765441800, 1, 9, lines)));
    for (const char *mode : {"text", "short-iso", "cat"}) {
        const run_result shown = zephlog({"show", "-o", mode, path}, dir);
        EXPECT_NE(shown.out.find("csi \\xc2\\x9b2J and \\x1b[2J"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("\\xe2\\x80\\xaetxt.exe \\xe2\\x81\\xa6x\\xe2\\x81\\xa9"), std::string::npos)
            << shown.out;
        EXPECT_NE(shown.out.find("fine: caf\xc3\xa9 \xc2\xa0 \xe2\x80\x94"), std::string::npos) << shown.out;
    }
}

TEST_F(ZephlogCommand, StatsGivesTheFiguresAsTextAndJson) {
    const run_result text = zephlog({"stats", golden_path}, dir);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
              "5 entries, covers 12 h 50 min (oldest 2025-12-11 08:30:00, newest 2025-12-11 21:20:00), 0.4 per hour");
    EXPECT_NE(text.out.find("Entries per hour:\n  2025-12-11 08:00      3  " + std::string(50, '#') + "\n"),
              std::string::npos)
        << text.out;
    const std::pair<std::vector<std::string>, unsigned> cases[] = {
        {{}, 5}, {{"-p", "warning"}, 3}, {{"-g", "line"}, 1}, {{"-n", "2"}, 2}, {{"-e", "9"}, 0},
    };
    for (const auto &[options, entries] : cases) {
        std::vector<std::string> args{"stats", "-o", "json", golden_path};
        args.insert(args.end(), options.begin(), options.end());
        const run_result result = zephlog(args, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const json figures = json::parse(result.out);
        EXPECT_EQ(figures.at("entries"), entries) << testing::PrintToString(options);
    }
    EXPECT_EQ(zephlog({"stats", dir.file("missing.log")}, dir).status, 1);
}

// Files that cannot be read as a log: every reading command says why and fails, and the file stays as it was.
TEST_F(ZephlogCommand, BadFilesGiveAClearMessageAndAFailure) {
    const std::string ring = dir.file("ring.log");
    store_numbered(ring, 0, 5);
    std::vector<std::uint8_t> bytes = read_bytes(ring);
    auto variant = [&](const std::string &name, std::vector<std::uint8_t> content) {
        write_bytes(dir.file(name), content);
        return dir.file(name);
    };
    std::vector<std::uint8_t> bad_header = bytes;
    bad_header[5] = 0x10;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::uint8_t> appended = bytes;  // a log with other bytes after it: no log, whatever its head says
    appended.resize(store::full_file_size + 1, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.log"), "no such file"},
        {variant("empty.log", {}), "the file is empty"},
        {variant("short.log", {1, 0, 2}), "shorter than its 6-byte header"},
        {variant("bad-header.log", bad_header), "not a zephlog log file: its header names slots beyond the last slot 999 (next_slot)"},
        {dir.file(""), "is a directory"},
        {fifo, "not a regular file"},
        {variant("appended.log", appended), "248007 bytes, longer than a log file (248006 bytes at most)"},
    };
    for (const auto &[path, message] : cases) {
        const bool regular = std::filesystem::is_regular_file(path);
        const std::vector<std::uint8_t> before = regular ? read_bytes(path) : std::vector<std::uint8_t>{};
        for (const char *command : {"show", "follow", "verify"}) {
            // follow waits for a missing file, and for an empty one, to be given entries.
            const bool waits = !std::filesystem::exists(path) || (regular && std::filesystem::is_empty(path));
            if (waits && std::string(command) == "follow") continue;
            SCOPED_TRACE(std::string(command) + " " + path);
            const run_result result = zephlog({command, path}, dir);
            EXPECT_EQ(result.status, 1);
            EXPECT_NE((result.out + result.err).find(message), std::string::npos) << result.out << result.err;
        }
        if (regular) {
            EXPECT_EQ(read_bytes(path), before);
        }
    }
    if (geteuid() != 0) {  // root reads whatever the mode says
        const std::string locked_out = variant("unreadable.log", bytes);
        chmod(locked_out.c_str(), 0);
        const run_result result = zephlog({"show", locked_out}, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("permission denied"), std::string::npos);
    }
}

// A reader without the rights is told what it lacks: the mode, owner and group in the way, and the group to join.
TEST_F(ZephlogCommand, AReaderWithoutRightsIsToldWhatItNeeds) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (geteuid() != 0 || !std::filesystem::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv to drop rights";
    const std::string ring = dir.file("ring.log");
    store_numbered(ring, 0, 2);
    const std::string directory = std::filesystem::path(ring).parent_path();
    chmod(ring.c_str(), 0640);
    auto show_as_nobody = [&] {
        std::vector<std::string> command{setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
        for (const std::string &word : build_program(ZEPHLOG_TOOL)) command.push_back(word);
        command.insert(command.end(), {"show", ring});
        return run_command(command, dir);
    };
    chmod(directory.c_str(), 0700);
    const run_result unreachable = show_as_nobody();
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_NE(unreachable.err.find("permission denied\nzephlog: show: reaching the log file needs search (x) rights on the "
                                   "directory " + directory + " (drwx------ root:"),
              std::string::npos)
        << unreachable.err;
    // Its group is root's: the hint hands the directory to group zephlog, never root's group to the user.
    EXPECT_NE(unreachable.err.find("\n    chgrp zephlog " + directory + "\n    chmod g+x " + directory + "\n"),
              std::string::npos)
        << unreachable.err;
    EXPECT_EQ(unreachable.err.find("-aG root"), std::string::npos) << unreachable.err;
    chmod(directory.c_str(), 0711);
    const run_result unreadable = show_as_nobody();
    EXPECT_EQ(unreadable.status, 1);
    const passwd *nobody = getpwuid(65534);  // the user the hint names: the one who ran the command
    const std::string user = nobody != nullptr ? nobody->pw_name : "65534";
    EXPECT_NE(unreadable.err.find("zephlog: show: reading needs read rights on " + ring + " (-rw-r----- root:root).\nTo fix "
                                  "it, run as root:\n"),
              std::string::npos)
        << unreadable.err;
    EXPECT_NE(unreadable.err.find("\n    chgrp zephlog " + ring + "\n"), std::string::npos) << unreadable.err;
    EXPECT_NE(unreadable.err.find("\n    usermod -aG zephlog " + user + "\nthen run the command again from a new "
                                  "login of " + user + ".\n"),
              std::string::npos)
        << unreadable.err;
    EXPECT_EQ(unreadable.err.find("-aG root"), std::string::npos) << unreadable.err;
    chmod(ring.c_str(), 0644);
    EXPECT_EQ(show_as_nobody().status, 0);
    chmod(directory.c_str(), 0700);
}

TEST_F(ZephlogCommand, VerifyPassesAGoodFileAndListsEveryFault) {
    const run_result good = zephlog({"verify", golden_path}, dir);
    EXPECT_EQ(good.status, 0);
    EXPECT_NE(good.out.find("ok, 5 records kept"), std::string::npos);

    std::vector<std::uint8_t> bytes = read_bytes(golden_path);
    bytes[store::slot_offset(1) + store::tag_offset] = 0;
    bytes[store::slot_offset(1) + store::tag_offset + 1] = 0;
    bytes[store::slot_offset(4) + store::line_count_offset] = 9;
    write_bytes(dir.file("damaged.log"), bytes);
    const run_result damaged = zephlog({"verify", dir.file("damaged.log")}, dir);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.out.find("slot 1: record tag is 0, not 999"), std::string::npos);
    EXPECT_NE(damaged.out.find("slot 4: line count is 9, not 1 to 3"), std::string::npos);
    EXPECT_NE(damaged.out.find("2 faults"), std::string::npos);
}

// Times are shown in the local zone, with its daylight-saving offset, and --since/--until read in it: a summer
// time and a winter time, each at a second's precision, in zones west and east of UTC.
TEST_F(ZephlogCommand, ShowsAndReadsTimesInTheLocalZoneAcrossDaylightSaving) {
    const std::int32_t summer = 1751385600;  // 2025-07-01 16:00:00 UTC
    const std::int32_t winter = 1765441800;  // 2025-12-11 08:30:00 UTC
    const std::string path = dir.file("zones.log");
    const store::log_destination destination{&platform::system_file_ops, path.c_str()};
    const std::string_view line[] = {"x"};
    for (const auto &[time, number] : {std::pair{summer - 1, 1}, {summer, 2}, {winter, 3}}) {
        ASSERT_TRUE(store::store_record(destination, store::make_record(time, 1, static_cast<std::uint16_t>(number),
                                                                        line)));
    }
    struct zone_case {
        const char *tz;
        const char *summer_text, *winter_text, *summer_iso, *winter_iso;
        const char *summer_local, *winter_local;  // the two times as --since takes them
    };
    const zone_case zones[] = {
        {"America/New_York", "2025-07-01 12:00:00", "2025-12-11 03:30:00", "2025-07-01T12:00:00-04:00",
         "2025-12-11T03:30:00-05:00", "2025-07-01 12:00", "2025-12-11 03:30"},
        {"Europe/Berlin", "2025-07-01 18:00:00", "2025-12-11 09:30:00", "2025-07-01T18:00:00+02:00",
         "2025-12-11T09:30:00+01:00", "2025-07-01 18:00", "2025-12-11 09:30"},
    };
    for (const zone_case &zone : zones) {
        SCOPED_TRACE(zone.tz);
        setenv("TZ", zone.tz, 1);
        const run_result text = zephlog({"show", "-n", "2", path}, dir);
        EXPECT_EQ(text.out.substr(0, 19), zone.summer_text);
        EXPECT_EQ(text.out.substr(text.out.find('\n') + 1, 19), zone.winter_text);
        const std::vector<json> objects = json_lines(zephlog({"show", "-o", "json", "-n", "2", path}, dir).out);
        ASSERT_EQ(objects.size(), 2u);
        EXPECT_EQ(objects[0].at("iso"), zone.summer_iso);
        EXPECT_EQ(objects[1].at("iso"), zone.winter_iso);
        const std::string winter_next = std::string(zone.winter_local) + ":01";
        const std::pair<std::vector<std::string>, std::vector<unsigned>> cases[] = {
            {{"--since", zone.summer_local}, {2, 3}},
            {{"--until", zone.summer_local}, {1, 2}},
            {{"--since", zone.winter_local}, {3}},
            {{"--since", winter_next}, {}},
        };
        for (const auto &[options, numbers] : cases) {
            std::vector<std::string> args{"show", "-o", "json", path};
            args.insert(args.end(), options.begin(), options.end());
            EXPECT_EQ(numbers_in(json_lines(zephlog(args, dir).out)), numbers) << testing::PrintToString(options);
        }
    }
}

// Text output shows every control character, DEL among them, as an escape, so that a record cannot move the
// terminal's cursor or colour what follows; a tab stays as it is.
TEST_F(ZephlogCommand, TextEscapesControlCharactersAndDel) {
    const std::string path = dir.file("controls.log");
    const store::log_destination destination{&platform::system_file_ops, path.c_str()};
    const std::string_view line[] = {"del\x7f tab\t esc\x1b[2J bell\x07"};
    ASSERT_TRUE(store::store_record(destination, store::make_record(0, 1, 1, line)));
    const run_result shown = zephlog({"show", path}, dir);
    EXPECT_EQ(shown.out.substr(shown.out.find("del")), "del\\x7f tab\t esc\\x1b[2J bell\\x07\n");
}

// A writer that keeps the lock (a stopped process) makes a reader give up after its wait, and say so.
TEST_F(ZephlogCommand, AFileLockedForTooLongIsReportedAsStillLocked) {
    const std::string path = dir.file("locked.log");
    store_numbered(path, 0, 2);
    platform::cc_file *holder = platform::cc_lock_open_ex2(path.c_str(), "RWBC", 384, 41, 1000);
    ASSERT_NE(holder, nullptr);
    const run_result shown = zephlog({"show", path}, dir);
    platform::cc_lock_close(holder);
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.err.find("still locked by a writer after 5 seconds"), std::string::npos) << shown.err;
}

// Polls `path` until it holds `lines` lines, for at most ten seconds.
std::string wait_for_lines(const std::string &path, std::size_t lines) {
    std::string text;
    for (int tries = 0; tries < 1000; ++tries) {
        text = read_text(path);
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

// True while no process holds a lock on the file: the exclusive lock the writer takes is granted at once.
bool lock_free(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    const bool free = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
    if (fd >= 0) close(fd);
    return free;
}

// Stops `child` at a moment when it holds no lock on `path`, so that a writer can go on meanwhile.
bool stop_outside_lock(pid_t child, const std::string &path) {
    for (int tries = 0; tries < 100; ++tries) {
        int status = 0;
        if (kill(child, SIGSTOP) != 0 || waitpid(child, &status, WUNTRACED) != child) return false;
        if (lock_free(path)) return true;
        kill(child, SIGCONT);  // stopped while reading: let it finish first
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A reader stopped at any moment (SIGSTOP, a debugger) holds no lock, so it never holds a writer up: a process
// that reads a full log without pause is stopped 200 times, and each time the writer's lock is free.
TEST_F(ZephlogCommand, AReaderStoppedAtAnyMomentNeverHoldsAWriter) {
    const std::string path = dir.file("LOGFILE.DAT");
    store_numbered(path, 0, 999);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        std::vector<std::uint8_t> bytes;
        for (;;) static_cast<void>(platform::read_file_shared(path.c_str(), store::full_file_size, 5000, bytes));
    }
    int held = 0;
    for (int round = 0; round < 200; ++round) {
        int status = 0;
        ASSERT_EQ(kill(reader, SIGSTOP), 0);
        ASSERT_EQ(waitpid(reader, &status, WUNTRACED), reader);
        if (!lock_free(path)) ++held;
        kill(reader, SIGCONT);
        std::this_thread::sleep_for(std::chrono::microseconds(100 + 37 * round % 900));
    }
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(held, 0) << "of 200 stops, the stopped reader held the lock in " << held;
}

// Forks a child pinned to the processor `cpu` that runs `body` and ends; -1 when pinning is not allowed here.
template <typename Body>
pid_t start_pinned(int cpu, Body body) {
    const pid_t child = fork();
    if (child != 0) return child;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(77);
    body();
    _exit(0);
}

// A reader at the lowest priority, on the one processor of eight writers that store as fast as they can, runs
// seldom and briefly, and nearly always while some writer is inside a store: `show` still gets its copy and ends
// with status 0, every time.
TEST_F(ZephlogCommand, AReaderAtLowPriorityBesideBusyWritersFinishes) {
    // A test of scheduling: under a sanitizer or an emulator the nine processes on one processor take minutes, and
    // the Release builds show the same behaviour.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a scheduling test, run in the builds without sanitizers";
#endif
    if (std::string(ZEPHLOG_TEST_EMULATOR) != "") GTEST_SKIP() << "a scheduling test, run without an emulator";
    const std::string path = dir.file("LOGFILE.DAT");
    store_numbered(path, 0, 999);
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) GTEST_SKIP() << "no processor affinity here";
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
    std::vector<pid_t> writers;
    for (unsigned w = 0; w < 8; ++w) {
        writers.push_back(start_pinned(cpu, [&] { store_numbered(path, 1000 + w * 10000000, 10000000); }));
    }
    for (int run = 0; run < 3; ++run) {
        const pid_t reader = start_pinned(cpu, [&] {
            const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(out, STDOUT_FILENO);
            if (setpriority(PRIO_PROCESS, 0, 19) != 0) _exit(77);
            execl(ZEPHLOG_TOOL, "zephlog", "show", path.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        });
        const int status = wait_for(reader);
        if (status == 77) {
            for (pid_t writer : writers) kill(writer, SIGKILL);
            for (pid_t writer : writers) waitpid(writer, nullptr, 0);
            GTEST_SKIP() << "pinning a process to a processor or lowering its priority is not allowed here";
        }
        EXPECT_EQ(status, 0) << "run " << run;
    }
    for (pid_t writer : writers) kill(writer, SIGKILL);
    for (pid_t writer : writers) waitpid(writer, nullptr, 0);
}

TEST_F(ZephlogCommand, FollowPrintsNewRecordsAcrossTheWrapAndTellsOfLoss) {
    const std::string path = dir.file("LOGFILE.DAT");
    store_numbered(path, 0, 995);
    const std::string out = dir.file("follow.out"), err = dir.file("follow.err");
    const pid_t follower = start(ZEPHLOG_TOOL, {"follow", "-o", "json", "-n", "2", path}, out, err);
    EXPECT_EQ(numbers_in(json_lines(wait_for_lines(out, 2))), (std::vector<unsigned>{993, 994}));

    // Another process stores ten entries: slots 995 to 999, then 0 to 4.
    ASSERT_EQ(run(RING_WRITER, {path, "995", "10"}, dir).status, 0);
    std::vector<unsigned> expected{993, 994};
    for (unsigned n = 995; n < 1005; ++n) expected.push_back(n);
    EXPECT_EQ(numbers_in(json_lines(wait_for_lines(out, 12))), expected);

    // With the follower stopped, 1500 entries arrive: it shows the 999 kept and says that the rest were lost.
    ASSERT_TRUE(stop_outside_lock(follower, path));
    ASSERT_EQ(run(RING_WRITER, {path, "1005", "1500"}, dir).status, 0);
    kill(follower, SIGCONT);
    const std::vector<json> all = json_lines(wait_for_lines(out, 12 + 999));
    for (unsigned n = 1506; n < 2505; ++n) expected.push_back(n);
    EXPECT_EQ(numbers_in(all), expected);
    EXPECT_NE(read_text(err).find("more than 999 entries arrived"), std::string::npos);

    // A program that writes a store into the file and keeps it open, so that no close tells of it: the follower
    // shows it all the same, at its next look.
    const std::string scratch = dir.file("scratch.log");
    std::filesystem::copy_file(path, scratch);
    store_numbered(scratch, 2505, 1);
    const std::vector<std::uint8_t> stored = read_bytes(scratch);
    const int kept_open = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(kept_open, 0);
    ASSERT_EQ(write(kept_open, stored.data(), stored.size()), static_cast<ssize_t>(stored.size()));
    expected.push_back(2505);
    EXPECT_EQ(numbers_in(json_lines(wait_for_lines(out, 12 + 999 + 1))), expected);
    close(kept_open);

    kill(follower, SIGINT);
    EXPECT_EQ(wait_for(follower), 0);  // Ctrl-C ends it cleanly
}

// A file shorter than its header claims, or with a hole of zero bytes among its kept records: the readers show
// the records they can make out, name the others with their slots on standard error, and end with status 1.
TEST_F(ZephlogCommand, ReadersShowWhatTheyCanAndNameTheRestWithTheirSlots) {
    const std::string ring = dir.file("ring.log");
    store_numbered(ring, 0, 5);
    std::vector<std::uint8_t> torn = read_bytes(ring), hole = torn;
    torn.resize(store::slot_offset(2) + 100);
    std::fill_n(hole.begin() + static_cast<std::ptrdiff_t>(store::slot_offset(3)), store::record_size, 0);
    struct damaged_file {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::vector<unsigned> shown;
        std::string left_out;
    };
    const damaged_file files[] = {
        {"torn.log", torn, {0, 1}, "slot 2: the file ends at byte 602, inside kept slots 2 to 4 (not shown)"},
        {"hole.log", hole, {0, 1, 2, 4}, "slot 3: the record is all zero bytes: no entry was ever written there"},
    };
    for (const damaged_file &file : files) {
        const std::string path = dir.file(file.name);
        write_bytes(path, file.bytes);
        const run_result shown = zephlog({"show", "-o", "json", path}, dir);
        EXPECT_EQ(shown.status, 1) << file.name;
        EXPECT_EQ(numbers_in(json_lines(shown.out)), file.shown) << file.name;
        EXPECT_NE(shown.err.find(path + ": " + file.left_out), std::string::npos) << shown.err;
        const run_result verified = zephlog({"verify", path}, dir);
        EXPECT_EQ(verified.status, 1) << file.name;
        EXPECT_NE(verified.out.find(file.left_out.substr(0, file.left_out.find(" (not shown)"))), std::string::npos)
            << verified.out;
    }

    // follow goes on: the next store fits the ring to the file, and the follower shows it.
    const std::string out = dir.file("follow.out"), err = dir.file("follow.err");
    const std::string torn_path = dir.file("torn.log");
    const pid_t follower = start(ZEPHLOG_TOOL, {"follow", "-o", "json", torn_path}, out, err);
    EXPECT_EQ(numbers_in(json_lines(wait_for_lines(out, 2))), (std::vector<unsigned>{0, 1}));
    ASSERT_EQ(run(RING_WRITER, {torn_path, "7", "1"}, dir).status, 0);
    EXPECT_EQ(numbers_in(json_lines(wait_for_lines(out, 3))), (std::vector<unsigned>{0, 1, 7}));
    kill(follower, SIGINT);
    EXPECT_EQ(wait_for(follower), 1);
    EXPECT_NE(read_text(err).find("inside kept slots 2 to 4 (not shown)"), std::string::npos) << read_text(err);
    EXPECT_TRUE(zephlog({"verify", torn_path}, dir).out.find("ok, 3 records kept") != std::string::npos);
}

// The command logs into the compiled-in file, which tests leave alone: they run only calls that end before the
// file is touched. ShellLog in tool_file_test.cpp stores entries elsewhere.
TEST_F(ZephlogCommand, LogRefusesArgumentsTheMessageDoesNotTake) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"log", "2", "1", "Job %1% failed after %2% tries", "backup"}, "takes 2 argument(s), 1 given"},
        {{"log", "2", "1", "as written", "extra"}, "takes 0 argument(s), 1 given"},
        {{"log", "2", "1", "%d items", "5"}, "only %s conversions"},
        {{"log", "2", "1", "%1% and %", "x"}, "positional message is not valid"},
        {{"log", "6", "1", "type"}, "TYPE"},
        {{"log", "2", "65536", "number"}, "NUMBER"},
        {{"log", "loud", "1", "type"}, "TYPE 'loud' is neither"},
        {{"log", "-m", "2", "1", "as written", "extra"}, "--text takes the message alone"},
        {{"log", "--labels", "low,high", "warning", "1", "type"}, "TYPE 'warning' is neither"},  // only its names
    };
    for (const auto &[args, message] : cases) {
        const run_result result = zephlog(args, dir);
        EXPECT_EQ(result.status, 2) << message;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

// The library would end the process on a file it cannot open; the command fails with the file and the reason.
TEST_F(ZephlogCommand, LogToAFileThatCannotBeOpenedFailsWithItsReason) {
    // The file is fixed in the library. Where its directory is missing (an installed path on a test machine) the
    // test uses that; where the directory exists but the file does not (a test build's unused path), a directory
    // put in the file's place for the test.
    const std::string file = store::system_log().path;
    std::string reason = "cannot reach the directory";
    bool planted = false;
    if (std::filesystem::exists(std::filesystem::path(file).parent_path())) {
        if (std::filesystem::exists(file)) GTEST_SKIP() << file << " exists; the test leaves a real log alone";
        ASSERT_TRUE(std::filesystem::create_directory(file));
        reason = "not a regular file";
        planted = true;
    }
    for (const std::vector<std::string> &args : {std::vector<std::string>{"log", "error", "1", "as written"},
                                                  {"log", "-m", "2", "1", "Disk 95% full"},
                                                  {"log", "warning", "00001", "Disk 95% full"}}) {
        const run_result result = zephlog(args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("cannot log to " + file + ": " + reason), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Fatal Error"), std::string::npos);
    }
    // A fatal entry ends the process whatever the file: the box and 255, as the library's fatal path does.
    const run_result fatal = zephlog({"log", "5", "7", "as written"}, dir);
    EXPECT_EQ(fatal.status, 255);
    EXPECT_NE(fatal.err.find("Fatal Error: "), std::string::npos) << fatal.err;
    if (planted) std::filesystem::remove(file);
}

// ZEPHLOG_LOG_FILE names the log file for one run, for the library's stores and the command's reading alike; set
// but empty, it is not there. A program that runs setuid or setgid ignores it, since its caller chose the
// environment.
TEST_F(ZephlogCommand, TheEnvironmentNamesTheLogFileForOneRun) {
    const std::string chosen = dir.file("chosen.dat");
    const std::string compiled = store::system_log().path;
    const auto with_file = [&](const std::string &program, const std::string &file, std::vector<std::string> args) {
        std::vector<std::string> command{"env", "ZEPHLOG_LOG_FILE=" + file};
        for (const std::string &word : build_program(program)) command.push_back(word);
        command.insert(command.end(), args.begin(), args.end());
        return run_command(command, dir);
    };
    ASSERT_EQ(with_file(ZEPHLOG_TOOL, chosen, {"log", "2", "7", "chosen for this run"}).status, 0);
    const run_result shown = with_file(ZEPHLOG_TOOL, chosen, {"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("00007 2 WARNING   chosen for this run"), std::string::npos) << shown.out;
    // TYPE is read with the names the reading commands show.
    ASSERT_EQ(with_file(ZEPHLOG_TOOL, chosen, {"log", "--labels", "a,b,c,oops", "oops", "8", "labelled"}).status, 0);
    EXPECT_NE(with_file(ZEPHLOG_TOOL, chosen, {"show", "--labels", "a,b,c,oops"}).out.find("00008 3 oops"),
              std::string::npos);
    // A message that starts with '-' comes after "--", which is no part of it, as logger(1) takes it.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"log", "2", "8", "--", "-x"},
                                                 {"log", "2", "9", "--", "-%s-", "-y"}}) {
        EXPECT_EQ(with_file(ZEPHLOG_TOOL, chosen, args).status, 0) << testing::PrintToString(args);
    }
    const std::string last_two = with_file(ZEPHLOG_TOOL, chosen, {"show", "-o", "cat", "-n", "2"}).out;
    EXPECT_EQ(last_two, "-x\n--y-\n");
    EXPECT_NE(with_file(ZEPHLOG_TOOL, "", {"log", "--help"}).out.find("Entries go to " + compiled + " "),
              std::string::npos);

    if (geteuid() != 0 || std::string(ZEPHLOG_TEST_EMULATOR) != "") {
        GTEST_SKIP() << "a setuid copy of the command needs root and a native build";
    }
    const std::string setuid_copy = dir.file("zephlog-setuid");
    std::filesystem::copy_file(ZEPHLOG_TOOL, setuid_copy);
    ASSERT_EQ(chown(setuid_copy.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(setuid_copy.c_str(), 04755), 0);
    const run_result raised = with_file(setuid_copy, chosen, {"log", "--help"});
    EXPECT_NE(raised.out.find("Entries go to " + compiled + " "), std::string::npos) << raised.out << raised.err;
    EXPECT_EQ(raised.out.find(chosen), std::string::npos) << raised.out;
}

TEST_F(ZephlogCommand, LogWithTypeFiveEndsLikeAFatalEntry) {
    for (const char *type : {"5", "fatal"}) {
        const run_result fatal = zephlog({"log", type, "99", "Configuration %1% is unreadable", "/etc/x.conf"}, dir);
        EXPECT_EQ(fatal.status, 255);
        EXPECT_NE(fatal.err.find("Fatal Error: "), std::string::npos);
        EXPECT_NE(fatal.err.find(" 00099 FATAL    : Configuration /etc/x.conf is unreadable"), std::string::npos);
    }
}

}  // namespace
}  // namespace zephlog::test
