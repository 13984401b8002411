// The command as journalctl, logger and tail users type it: numbers as printed, filters that leave FILE alone,
// syslog severity names, times as the command prints them, the pager, messages that name the fix, stats that fit,
// a ring piped in and a snapshot, and `log` telling what a record cannot keep.
#include "model/arguments.h"
#include "output/paging.h"
#include "commands/shell_log.h"
#include "commands/stats.h"
#include "tool_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zephlog::test {
namespace {

using nlohmann::json;

const std::string golden_path = std::string(ZEPHLOG_TEST_DATA) + "/golden.log";

class CommandHabits : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        unsetenv("ZEPHLOG_LABELS");
        unsetenv("ZEPHLOG_PAGER");
    }
    void TearDown() override { unsetenv("ZEPHLOG_PAGER"); }
    temp_dir dir;
};

std::vector<unsigned> numbers_in(const std::string &json_lines) {
    std::vector<unsigned> numbers;
    std::istringstream lines(json_lines);
    for (std::string line; std::getline(lines, line);) numbers.push_back(json::parse(line).at("number"));
    return numbers;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The command with `args`, ended by timeout(1) after 20 seconds: a command that should end and does not fails
// the test instead of hanging it.
run_result zephlog_ended(const std::vector<std::string> &args, const temp_dir &dir) {
    return run_command(with(with({"timeout", "20"}, build_program(ZEPHLOG_TOOL)), args), dir);
}

// Each command line and the records it shows, FILE placed where the case puts it.
TEST_F(CommandHabits, ReadsValuesAsTheCommandPrintsThemAndLeavesFileAlone) {
    const std::string file = golden_path;
    const std::pair<std::vector<std::string>, std::vector<unsigned>> cases[] = {
        // numbers in decimal, leading zeros as printed (CLI11 alone reads 00042 as octal 34)
        {{"-e", "00042", file}, {42}},
        {{"-e", "00500,065535", file}, {500, 65535}},
        {{"-e", "00509", file}, {}},
        // repeatable filters take one value per use and never FILE
        {{"-t", "3", file}, {500}},
        {{"-e", "42", file}, {42}},
        {{"-e", "42", "-e", "17", file}, {17, 42}},
        {{"-t", "0", "-t", "warning", file}, {1, 42}},
        // -n: all, and the last one wins
        {{"-n", "all", file}, {1, 17, 42, 500, 65535}},
        {{"-n", "1", "-n", "2", file}, {500, 65535}},
        {{"-n", "2", "-n", "all", file}, {1, 17, 42, 500, 65535}},
        // -p with syslog severity names, through the types' syslog severities: crit is SEVERE and worse
        {{"-p", "crit", file}, {65535}},
        {{"-p", "alert", file}, {}},
        {{"-p", "emerg", file}, {}},
        {{"-p", "err", file}, {500, 65535}},
        {{"-p", "debug", file}, {1, 17, 42, 500, 65535}},
        {{"-p", "info..warning", file}, {1, 17, 42}},
        // times as the command prints them: -o short-iso, JSON iso, ISO 8601 with Z or another offset
        {{"--since", "2025-12-11T09:30:00+00:00", file}, {500, 65535}},
        {{"--since", "2025-12-11T09:30:00Z", file}, {500, 65535}},
        {{"--since", "2025-12-11T15:00:00+05:30", file}, {500, 65535}},
        {{"--until", "2025-12-11 03:31:01-0500", file}, {1, 17}},
        {{"--since", "2025-12-11 09:31:00+01", file}, {42, 500, 65535}},
    };
    for (const auto &[options, numbers] : cases) {
        const run_result shown = zephlog(with({"show", "-o", "json"}, options), dir);
        EXPECT_EQ(shown.status, 0) << testing::PrintToString(options) << shown.err;
        EXPECT_EQ(numbers_in(shown.out), numbers) << testing::PrintToString(options);
    }
}

// Plain times are read in UTC under --utc, whatever the zone; in local time otherwise.
TEST_F(CommandHabits, PlainTimesAreUtcUnderUtc) {
    setenv("TZ", "Asia/Kolkata", 1);
    const std::pair<std::vector<std::string>, std::vector<unsigned>> cases[] = {
        {{"--utc", "--since", "2025-12-11 09:30"}, {500, 65535}},
        {{"--since", "2025-12-11 09:30"}, {1, 17, 42, 500, 65535}},  // 04:00 UTC
        {{"--since", "2025-12-11 15:00"}, {500, 65535}},
        {{"--utc", "--until", "2025-12-11"}, {}},  // midnight UTC
    };
    for (const auto &[options, numbers] : cases) {
        const run_result shown = zephlog(with({"show", "-o", "json", golden_path}, options), dir);
        EXPECT_EQ(numbers_in(shown.out), numbers) << testing::PrintToString(options) << shown.err;
    }
}

// Wrong values are refused with status 2 and a message that says what is accepted.
TEST_F(CommandHabits, RefusalsSayWhatIsAccepted) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"show", "-e", "65536"}, "'65536' is not an error number 0 to 65535"},
        {{"show", "-e", "0x2a"}, "0 to 65535 (decimal"},
        {{"show", "-n", "-1"}, "--lines: '-1' is neither a count 0 or more nor 'all'"},
        {{"show", "-n", "some"}, "nor 'all'"},
        {{"show", "--since", "2026-02-30"}, "cannot read '2026-02-30' as a time"},
        {{"show", "--since", "2025-02-29 08:00"}, "cannot read"},
        {{"show", "--since", "2025-12-11T08:30+25:00"}, "cannot read"},
        {{"show", "-p", "loud"}, "INFO, NOTICE, WARNING, ERROR, SEVERE, FATAL (any case, a unique prefix) nor a "
                                 "syslog severity (emerg, alert, crit, err, warning, notice, info, debug)"},
        {{"show", "-t", "foo"}, "'foo' is not a type 0..5 or INFO, NOTICE, WARNING, ERROR, SEVERE, FATAL"},
        {{"shwo"}, "zephlog: 'shwo' is not a command; did you mean 'show'?"},
        {{"folow", "-n", "3"}, "did you mean 'follow'?"},
        {{"xyzzy"}, "'xyzzy' is not a command; see 'zephlog --help'"},
        {{"stats", "-o", "cat"}, "stats: -o cat is not a form of the figures: text, json or openmetrics"},
        {{"stats", "--color", "always"}, "stats: --color has no use here"},
        {{"follow", "-"}, "follow needs the log file itself"},
        {{"log", "2", "0099", "%d items", "5"}, "only %s conversions"},  // 0099 read as a number, not octal
        {{"log", "2", "65536", "x"}, "NUMBER: '65536' is not an error number 0 to 65535"},
    };
    for (const auto &[args, message] : cases) {
        const std::vector<std::string> full =
            args.size() > 1 && args[0] != "log" && args[1] != "-" ? with(args, {golden_path}) : args;
        const run_result result = zephlog_ended(full, dir);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
        EXPECT_TRUE(has(result.err, message)) << testing::PrintToString(args) << "\n" << result.err;
        EXPECT_LT(result.err.size(), 800u) << result.err;  // a sentence, not a 309-digit range
    }
    // The parser's own mistakes are told as the command's are: its name first, then its usage.
    const std::pair<std::vector<std::string>, std::string> told[] = {
        {{"show", "--bogus"}, "zephlog: show: The following argument was not expected: --bogus\n"},
        {{"show", "-n", "x"}, "zephlog: show: --lines: 'x' is neither a count 0 or more nor 'all'\n"},
        {{"verify", "--utc"}, "zephlog: verify: The following argument was not expected: --utc\n"},
    };
    for (const auto &[args, message] : told) {
        const run_result result = zephlog(with(args, {golden_path}), dir);
        EXPECT_EQ(result.status, 2);
        const std::string name = "zephlog " + args[0];
        EXPECT_EQ(result.err, message + "Usage: " + name + " [OPTIONS] [FILE]\nSee '" + name + " --help'.\n");
    }
}

// "-- no entries --" is a notice: on standard error in every format, and dropped with -q.
TEST_F(CommandHabits, TheNoEntriesNoticeGoesToStandardError) {
    for (const char *format : {"text", "cat", "json"}) {
        const run_result none = zephlog({"show", "-o", format, "-e", "9", golden_path}, dir);
        EXPECT_EQ(none.status, 0);
        EXPECT_EQ(none.out, "") << format;
        EXPECT_EQ(none.err, "-- no entries --\n") << format;
    }
    const run_result quiet = zephlog({"show", "-q", "-e", "9", golden_path}, dir);
    EXPECT_EQ(quiet.out + quiet.err, "");
}

// A program that records what the pager got: its input, its arguments and LESS.
std::string recording_pager(const temp_dir &dir) {
    const std::string path = dir.file("pager.sh");
    std::ofstream(path) << "#!/bin/sh\ncat > \"$1\"\necho \"args=$# LESS=$LESS\" > \"$1.env\"\n";
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> zephlog_command(const std::vector<std::string> &args) {
    return with(build_program(ZEPHLOG_TOOL), args);
}

// `command` as a shell reads it: each word quoted (the tests' words hold no quote).
std::string shell_line(const std::vector<std::string> &command) {
    std::string line;
    for (const std::string &word : command) line += "'" + word + "' ";
    return line;
}

// Runs `command` on a pseudo-terminal (script(1)), what it shows caught in a file.
run_result on_terminal(const std::vector<std::string> &command, const temp_dir &dir) {
    return run_command({"script", "-qec", shell_line(command), "/dev/null"}, dir);
}

// On a terminal the output goes through the pager ($ZEPHLOG_PAGER, split at spaces, no shell) with LESS=FRSXK
// when LESS is unset; --no-pager, a pipe and follow go without.
TEST_F(CommandHabits, PagesOnATerminalOnly) {
    if (system("command -v script >/dev/null") != 0) GTEST_SKIP() << "needs script(1) for a pseudo-terminal";
    const std::string paged = dir.file("paged.txt");
    setenv("ZEPHLOG_PAGER", (recording_pager(dir) + " " + paged).c_str(), 1);
    unsetenv("LESS");
    const run_result shown = on_terminal(zephlog_command({"show", "-n", "1", golden_path}), dir);
    EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
    EXPECT_TRUE(has(read_text(paged), "65535 4 SEVERE")) << read_text(paged);
    EXPECT_EQ(read_text(paged + ".env"), "args=1 LESS=FRSXK\n");
    EXPECT_FALSE(has(shown.out, "65535 4 SEVERE")) << shown.out;  // the pager had it, not the terminal

    setenv("LESS", "-R", 1);
    on_terminal(zephlog_command({"stats", golden_path}), dir);
    EXPECT_TRUE(has(read_text(paged), "Most frequent numbers")) << read_text(paged);
    EXPECT_EQ(read_text(paged + ".env"), "args=1 LESS=-R\n");  // the user's own LESS stays
    unsetenv("LESS");

    const std::vector<std::string> show_last = zephlog_command({"show", "-n", "1", golden_path});
    for (const std::vector<std::string> &unpaged :
         {with(show_last, {"--no-pager"}), with({"timeout", "-s", "INT", "1"}, with(show_last, {"-f"}))}) {
        std::filesystem::remove(paged);
        const run_result result = on_terminal(unpaged, dir);
        EXPECT_TRUE(has(result.out, "65535 4 SEVERE")) << result.out;
        EXPECT_FALSE(std::filesystem::exists(paged)) << testing::PrintToString(unpaged);
    }
    const run_result piped = zephlog({"show", "-n", "1", golden_path}, dir);  // standard output is a file
    EXPECT_TRUE(has(piped.out, "65535 4 SEVERE"));
    EXPECT_FALSE(std::filesystem::exists(paged));

    // Under sudo (or pkexec) the pager is less in its secure mode, whatever the invoking user's variables say: its
    // !sh would be a shell with the lent rights. A `less` first in PATH records what it got.
    const std::string bin = dir.file("bin"), got = dir.file("less.env");
    std::filesystem::create_directory(bin);
    std::ofstream(bin + "/less") << "#!/bin/sh\ncat > /dev/null\necho \"LESSSECURE=$LESSSECURE\" > '" + got + "'\n";
    chmod((bin + "/less").c_str(), 0755);
    for (const char *lender : {"SUDO_UID=1000", "PKEXEC_UID=1000"}) {
        std::filesystem::remove(got);
        std::filesystem::remove(paged);
        const run_result lent = on_terminal(
            with({"env", lender, "PATH=" + bin + ":" + std::getenv("PATH"), "LESSSECURE=0"},
                 zephlog_command({"show", "-n", "1", golden_path})),
            dir);
        EXPECT_EQ(lent.status, 0) << lent.out;
        EXPECT_EQ(read_text(got), "LESSSECURE=1\n") << lender;
        EXPECT_FALSE(std::filesystem::exists(paged)) << "the user's pager ran";
    }
}

// Output that cannot be written fails the command with the system's reason, status 1 (check, a monitoring plugin:
// 3); a pager the user quits before the end has taken what the user wanted: status 0 and not a word.
TEST_F(CommandHabits, AnOutputThatFailsFailsTheCommandButAQuitPagerEndsIt) {
    const std::string ring = dir.file("ring.log");
    store_numbered(ring, 0, 999);
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"stats", ring}, 1},
        {{"stats", "-o", "openmetrics", ring}, 1},
        {{"verify", ring}, 1},
        {{"check", ring}, 3},
        {{"show", "-n", "1", ring}, 1},
    };
    for (const auto &[args, status] : cases) {
        const run_result full = run_command({"sh", "-c", shell_line(zephlog_command(args)) + "> /dev/full"}, dir);
        EXPECT_EQ(full.status, status) << testing::PrintToString(args) << full.err;
        EXPECT_TRUE(has(full.err, "zephlog: " + args[0] + ": cannot write to standard output: No space left on device"))
            << full.err;
    }
    if (system("command -v script >/dev/null") != 0) GTEST_SKIP() << "needs script(1) for a pseudo-terminal";
    setenv("ZEPHLOG_PAGER", "true", 1);  // quits before reading: more output than a pipe holds finds it gone
    const run_result quit = on_terminal(zephlog_command({"show", "-o", "json", ring}), dir);
    EXPECT_EQ(quit.status, 0) << quit.out;
    EXPECT_FALSE(has(quit.out, "zephlog")) << quit.out;
}

TEST(PagerCommand, TakesZephlogPagerThenPagerThenLess) {
    EXPECT_EQ(tools::pager_command("most", "more"), "most");
    EXPECT_EQ(tools::pager_command(nullptr, "more -s"), "more -s");
    EXPECT_EQ(tools::pager_command(nullptr, nullptr), "less");
    EXPECT_EQ(tools::pager_command("", "more"), "");
    EXPECT_EQ(tools::pager_command("cat", nullptr), "");
}

// The help of each command says what it needs; the shared footer is said once, in zephlog --help.
TEST_F(CommandHabits, EachHelpSaysWhatItsCommandNeeds) {
    const std::string top = zephlog({"--help"}, dir).out;
    EXPECT_TRUE(has(top, "Exit status: 0 success")) << top;
    EXPECT_TRUE(has(top, "JSON lines hold time")) << top;
    for (const char *command : {"show", "follow", "stats", "log", "verify", "forward", "snapshot"}) {
        const run_result help = zephlog({command, "--help"}, dir);
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_FALSE(has(help.out, "Exit status")) << command;
        EXPECT_FALSE(has(help.out, "JSON lines hold")) << command;
    }
    const std::string show = zephlog({"show", "--help"}, dir).out;
    EXPECT_TRUE(has(show, "Syslog facility (only -o syslog)")) << show;
    EXPECT_TRUE(has(show, "HOSTNAME of the syslog messages (only -o syslog)")) << show;
    EXPECT_TRUE(has(show, "this type and worse")) << show;
    EXPECT_TRUE(has(show, "Times (--since, --until) are local, or UTC with --utc")) << show;
    EXPECT_FALSE(has(zephlog({"log", "--help"}, dir).out, "--since")) << "log needs no time forms";
}

// `show -` reads a copy of the ring from standard input, as `ssh host cat LOGFILE.DAT | zephlog show -` gives it,
// across the wrap.
TEST_F(CommandHabits, ShowReadsARingFromStandardInput) {
    const std::string ring = dir.file("ring.log");
    store_numbered(ring, 0, 1005);
    const std::string line = shell_line(zephlog_command({"show"}));
    const run_result piped = run_command({"sh", "-c", "cat \"$1\" | " + line + "-o json -n 3 -", "sh", ring}, dir);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(numbers_in(piped.out), (std::vector<unsigned>{1002, 1003, 1004}));
    const run_result empty = run_command({"sh", "-c", line + "- < /dev/null"}, dir);
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(has(empty.err, "standard input: the file is empty")) << empty.err;
    // More than a log file holds is no log: refused, nothing shown, and the rest is never read.
    for (const std::string &command : {line, shell_line(zephlog_command({"snapshot", dir.file("copy")}))}) {
        const run_result longer = run_command({"sh", "-c", "{ cat \"$1\"; cat /dev/zero; } | " + command + "-", "sh", ring}, dir);
        EXPECT_EQ(longer.status, 1);
        EXPECT_EQ(longer.out, "");
        EXPECT_TRUE(has(longer.err, "standard input: more than 248006 bytes, longer than a log file")) << longer.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("copy")));
}

// snapshot writes the reader's consistent copy, whole or not at all, and never over the log itself.
TEST_F(CommandHabits, SnapshotWritesTheReadersCopy) {
    const std::string ring = dir.file("LOGFILE.DAT"), copy = dir.file("ticket.dat");
    store_numbered(ring, 0, 12);
    const run_result made = zephlog({"snapshot", copy, ring}, dir);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(read_bytes(copy), read_bytes(ring));
    EXPECT_FALSE(std::filesystem::exists(copy + ".tmp"));
    EXPECT_EQ(zephlog({"show", copy}, dir).out, zephlog({"show", ring}, dir).out);

    const run_result missing = zephlog({"snapshot", dir.file("other.dat"), dir.file("missing.log")}, dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.dat")));

    // To standard output, for ssh and pipes.
    const run_result piped = zephlog({"snapshot", "-", ring}, dir);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()), read_bytes(ring));

    // An earlier copy is replaced, keeping its permission bits; someone's other file only with --force.
    chmod(copy.c_str(), 0600);
    store_numbered(ring, 12, 1);
    EXPECT_EQ(zephlog({"snapshot", copy, ring}, dir).status, 0);
    EXPECT_EQ(read_bytes(copy), read_bytes(ring));
    EXPECT_EQ(std::filesystem::status(copy).permissions(), std::filesystem::perms(0600));
    const std::string notes = dir.file("notes.txt");
    std::ofstream(notes) << "my notes\n";
    EXPECT_EQ(zephlog({"snapshot", "--force", notes, ring}, dir).status, 0);
    EXPECT_EQ(read_bytes(notes), read_bytes(ring));
}

// Every OUT that is not a file of its own to replace is refused with the reason, status 2, and left as it was:
// the log under any name, a link (which would be replaced by a file), a directory, a FIFO, a device, someone's file.
TEST_F(CommandHabits, SnapshotRefusesWhatItMustNotReplace) {
    const std::string ring = dir.file("LOGFILE.DAT");
    store_numbered(ring, 0, 12);  // 2982 bytes, more than a file size limit of one block
    const std::string notes = dir.file("notes.txt");
    std::ofstream(notes) << "my notes\n";
    ASSERT_EQ(link(ring.c_str(), dir.file("hard").c_str()), 0);
    ASSERT_EQ(symlink(ring.c_str(), dir.file("to-log").c_str()), 0);
    ASSERT_EQ(symlink(notes.c_str(), dir.file("to-notes").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    const std::pair<std::string, std::string> cases[] = {
        {ring, "is the log file itself"},
        {dir.file("hard"), "is the log file itself"},  // another name of it: its identity decides, not the spelling
        {dir.file("to-log"), "is the log file itself"},
        {dir.file("to-notes"), "is a symbolic link"},
        {dir.path().string(), "is a directory"},
        {dir.file("fifo"), "is a device, FIFO or socket"},
        {"/dev/null", "is a device, FIFO or socket"},
        {notes, "is there and is no zephlog log or copy; --force overwrites it"},
    };
    const std::vector<std::uint8_t> log_before = read_bytes(ring), notes_before = read_bytes(notes);
    for (const auto &[out, why] : cases) {
        const run_result refused = zephlog_ended({"snapshot", out, ring}, dir);
        EXPECT_EQ(refused.status, 2) << out;
        EXPECT_TRUE(has(refused.err, "zephlog: snapshot: " + out + ": " + why)) << refused.err;
    }
    EXPECT_EQ(read_bytes(ring), log_before);
    EXPECT_EQ(read_bytes(notes), notes_before);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("to-notes")));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("fifo")));

    // A file size limit cuts the write short: it fails with the reason and leaves no temporary file.
    const std::string copy = dir.file("copy.dat");
    const run_result limited =
        run_command({"sh", "-c", "ulimit -f 1; " + shell_line(zephlog_command({"snapshot", copy, ring}))}, dir);
    EXPECT_EQ(limited.status, 1) << limited.err;
    EXPECT_TRUE(has(limited.err, "File too large")) << limited.err;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find("copy.dat"), std::string::npos) << entry.path();
    }
}

// A file that holds none of its kept slots, its ring wrapped: the missing run reads as its two parts.
TEST_F(CommandHabits, AWrappedRunOfMissingSlotsReadsAsOne) {
    const std::string path = dir.file("short.log");
    write_bytes(path, {0x88, 0x01, 0x88, 0x01, 0x87, 0x01});  // first and mark 392, next 391
    const run_result verified = zephlog({"verify", path}, dir);
    EXPECT_EQ(verified.status, 1);
    EXPECT_TRUE(has(verified.out, "slot 392: the file ends at byte 6, before kept slots 392 to 999 and 0 to 390"))
        << verified.out;
}

// forward --once from cron gives up on a collector that is down, with status 1 and the reason.
TEST_F(CommandHabits, ForwardOnceGivesUpOnACollectorThatIsDown) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    close(probe);  // a port nobody listens on
    const std::string to = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (const std::vector<std::string> &limit : {std::vector<std::string>{"--timeout", "1"}, {"--retry-cap", "1"}}) {
        const auto start = std::chrono::steady_clock::now();
        const run_result sent = zephlog_ended(with({"forward", "--once", "--to", to, golden_path}, limit), dir);
        EXPECT_EQ(sent.status, 1) << sent.err;
        EXPECT_TRUE(has(sent.err, "zephlog: forward: gave up after ")) << sent.err;
        EXPECT_TRUE(has(sent.err, "Connection refused")) << sent.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST_F(CommandHabits, StatsLeavesOutEmptyTypesAndShowsTheLatestMessageAndTheCover) {
    const run_result text = zephlog({"stats", golden_path}, dir);
    EXPECT_TRUE(has(text.out, "5 entries, covers 12 h 50 min (oldest 2025-12-11 08:30:00, newest 2025-12-11 "
                              "21:20:00), 0.4 per hour"))
        << text.out;
    EXPECT_FALSE(has(text.out, "FATAL")) << text.out;
    EXPECT_TRUE(has(text.out, "  00017      1  " + std::string(50, '#') + "  latest: Disk /var is 91% full\n"))
        << text.out;
    const json figures = json::parse(zephlog({"stats", "-o", "json", golden_path}, dir).out);
    EXPECT_EQ(figures.at("by_type").size(), 5u);
    EXPECT_EQ(figures.at("top_numbers")[4].at("latest"), "caf\xef\xbf\xbd \x1b[31m");  // U+FFFD for the stray byte
    const std::pair<const char *, std::size_t> units[] = {{"minute", 771}, {"day", 1}, {"week", 1}};
    for (const auto &[unit, rows] : units) {
        const json by = json::parse(zephlog({"stats", "-o", "json", "--by", unit, golden_path}, dir).out);
        EXPECT_EQ(by.at("unit"), unit);
        // beyond 200 rows only the minutes with entries are listed
        EXPECT_EQ(by.at("chart").size(), rows > 200 ? 4u : rows) << unit;
    }
}

// The chart's unit is the finest whose rows fit below the other lines on the terminal's height.
TEST(StatsChart, TheUnitFitsTheRows) {
    setenv("TZ", "UTC", 1);
    const std::int32_t start = 1765411200;
    const std::vector<store::kept_record> two_and_a_half_hours{
        {0, store::make_record(start, 3, 1, std::vector<std::string_view>{"a"})},
        {1, store::make_record(start + 9000, 3, 1, std::vector<std::string_view>{"b"})}};
    const std::pair<std::size_t, const char *> cases[] = {{24, "hour"}, {300, "minute"}, {12, "day"}};
    for (const auto &[rows, unit] : cases) {
        const json figures = json::parse(tools::format_stats(two_and_a_half_hours, {},
                                                             {tools::output_format::json}, {"", rows}));
        EXPECT_EQ(figures.at("unit"), unit) << rows;
    }
}

// `log` stores a message alone as written and says, once, what the record could not keep.
TEST(ShellLogHabits, StoresAsWrittenAndWarnsOfWhatIsCut) {
    temp_dir dir;
    test_log_path = dir.file("LOGFILE.DAT");
    const std::string long_line(200, 'x');
    struct log_case {
        tools::shell_entry entry;
        std::string input;
        std::vector<std::string> stored;  // line 1 of each entry
        std::string warning;             // empty: none
    };
    const log_case cases[] = {
        {{2, 42, "Disk 95% full", {}}, "", {"Disk 95% full"}, ""},
        {{2, 42, "Job %1% failed", {}}, "", {"Job %1% failed"}, ""},
        {{2, 42, "Job %1% failed", {"backup"}}, "", {"Job backup failed"}, ""},
        {{2, 42, long_line, {}}, "", {std::string(78, 'x')}, "line 1 cut from 200 to 78 characters"},
        {{2, 42, "a\nb\nc\nd\ne", {}}, "", {"a"}, "2 line(s) after the third dropped"},
        {{2, 42, "%1%\n" + long_line, {"a\nb\nc"}}, "", {"a"}, "1 line(s) after the third dropped"},
        {{2, 42, {}, {}}, "one\n\n   \nt\xc3\xa9o\n", {"one", "t\xc3\xa9o"}, ""},
        {{2, 42, {}, {}}, std::string("nul\0after\n", 10), {"nul"},
         "line 1 of standard input holds a NUL byte: stored up to it, 6 byte(s) dropped"},
        {{2, 42, {}, {}}, "short\n" + long_line + "\n", {"short", std::string(78, 'x')},
         "line 2 of standard input stored cut: line 1 cut from 200 to 78"},
    };
    for (const log_case &c : cases) {
        std::filesystem::remove(test_log_path);
        std::istringstream in(c.input);
        std::ostringstream warnings;
        EXPECT_EQ(tools::log_shell_entry(c.entry, in, warnings, log_to_test_file), c.stored.size());
        std::vector<std::string> stored;
        for (const store::kept_record &kept : store::kept_records(store::ring_image(read_bytes(test_log_path)))) {
            stored.emplace_back(kept.record.line(0));
        }
        EXPECT_EQ(stored, c.stored) << c.input;
        const std::string told = warnings.str();
        if (c.warning.empty()) {
            EXPECT_EQ(told, "") << c.input;
        } else {
            EXPECT_TRUE(has(told, c.warning)) << told;
            EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        }
    }
}

TEST(Decimal, ReadsDigitsOnlyWithLeadingZeros) {
    EXPECT_EQ(tools::parse_decimal("00042", 65535), 42u);
    EXPECT_EQ(tools::parse_decimal("0", 65535), 0u);
    EXPECT_EQ(tools::parse_decimal("65535", 65535), 65535u);
    for (const char *bad : {"", "65536", "-1", "+1", " 1", "1 ", "0x1", "1e3", "99999999999999999999"}) {
        EXPECT_EQ(tools::parse_decimal(bad, 65535), std::nullopt) << bad;
    }
    const std::vector<std::string> commands{"show", "follow", "forward", "stats", "verify", "log", "snapshot"};
    EXPECT_EQ(tools::nearest_word("shwo", commands), "show");
    EXPECT_EQ(tools::nearest_word("stat", commands), "stats");
    EXPECT_EQ(tools::nearest_word("xyzzy", commands), "");
}

}  // namespace
}  // namespace zephlog::test
