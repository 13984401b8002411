// The Windows platform layer against the real system: string resources, the message formatter compared with the
// portable expander, the clock, and the file lock.
#include "compose/expand.h"
#include "locked_file_contract.h"
#include "platform/locked_file.h"
#include "platform/services.h"
#include "platform/tool_services.h"
#include "samples.h"
#include "zephlog_strings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace platform = zephlog::platform;

const auto &fields = zephlog::test::sample_fields;

std::string load(platform::module_handle module, unsigned id, std::size_t size = 80) {
    std::array<char, 80> buffer;
    buffer.fill('#');
    const platform::string_request request{id, std::span<char>(buffer.data(), size)};
    platform::load_strings(module, {&request, 1});
    return buffer.data();
}

TEST(StringTable, ComesFromTheModulesResources) {
    EXPECT_EQ(load(nullptr, ZEPHLOG_ID_PREFIX_TEMPLATE), "%1/%2/%3 %4:%5:%6%7 %8 %9: ");  // null: the program
    EXPECT_EQ(load(GetModuleHandleA(nullptr), ZEPHLOG_ID_TYPE_LABEL_5), "FATAL");
    EXPECT_EQ(load(nullptr, ZEPHLOG_ID_TYPE_LABEL_5 + 1), "");                             // missing
    EXPECT_EQ(load(GetModuleHandleA("kernel32.dll"), ZEPHLOG_ID_PREFIX_TEMPLATE), "");    // without these strings
    EXPECT_EQ(load(nullptr, 1, 20), "a text longer than ");                               // cut to the buffer less one
    EXPECT_EQ(load(nullptr, 1, 1), "");
}

// --- The portable expander against the system formatter -----------------------------------------------------

std::optional<std::string> portable(std::string_view tmpl) {
    std::string out;
    if (!zephlog::expand_inserts(tmpl, fields, out)) return std::nullopt;
    return out;
}

// The system formatter called directly, with the nine fields. Only for templates whose inserts stay within
// %1..%9 and whose conversions are strings: anything else makes it read past the fields.
std::optional<std::string> system_formatter(const std::string &tmpl) {
    std::array<std::string, 9> texts;
    std::array<DWORD_PTR, 9> arguments{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        texts[i] = fields[i];
        arguments[i] = reinterpret_cast<DWORD_PTR>(texts[i].c_str());
    }
    char *result = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, tmpl.c_str(),
        0, 0, reinterpret_cast<char *>(&result), 0, reinterpret_cast<va_list *>(arguments.data()));
    std::optional<std::string> text;
    if (length != 0) text = std::string(result, length);
    LocalFree(result);
    return text;
}

std::string shown(const std::optional<std::string> &text) {
    if (!text) return "(fails)";
    std::string out;
    for (const char c : *text) {
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return '"' + out + '"';
}

// The pieces that generated templates are made of: text, inserts with and without widths, every escape, line
// breaks, and a percent sign before characters with no meaning. No digits and no '!' as text: after an insert
// they would make a two-digit insert number or a conversion other than a string's. The size prefixes are those
// of a narrow string ('h', 'hh'); the others make the system formatter read a field as something else.
const std::vector<std::string> pieces{
    "a", "Z", " ", ":", "/", "%1", "%2", "%3", "%4", "%5", "%6", "%7", "%8", "%9", "%1!5s!", "%9!-12s!",
    "%8!.3s!", "%7!-4.1s!", "%2!s!", "%3!10.1s!", "%1!05s!", "%9!-08.3s!", "%6! 03s!", "%4!hs!", "%9!-12hs!",
    "%8!.2hhs!", "%5!05hs!", "%7!#3hhs!", "%n", "%r", "%t", "%.", "%!", "% ", "%%", "%0", "%x", "%-",
    "\n", "\r", "\r\n", "\n\r", "%"};

std::string generated_template(std::mt19937 &random) {
    std::uniform_int_distribution<std::size_t> length(0, 8);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::string tmpl;
    for (std::size_t n = length(random); n > 0; --n) tmpl += pieces[piece(random)];
    return tmpl;
}

TEST(Expansion, PortableExpanderAgreesWithTheSystemFormatter) {
    std::vector<std::string> templates{
        "%1/%2/%3 %4:%5:%6%7 %8 %9: ", "x%%y", "a%nb", "a%0b", "%1!5s!|", "%1!-4s!|", "%9!.3s!|%9!-6.2s!|",
        "t%tx%rY%.%!% z", "%x", "line1\nline2\rline3\r\nend", "%8%8 %3", "", "%", "ab%", "%1!5s", "%0", "%1%0%2",
        "\n", "%n", "%9!20s!|", "%9!-20.4s!|", "%1!0s!", "%1!.0s!", "%1!05s!", "%7!03.0s!", "a\n\n\rb", "%%%", "%1!s",
        "%1!hs!", "%1!hhs!", "%9!-12hs!|", "%9!.3hs!|%8!-7.2hhs!|", "%1!05hs!", "%2!0hs!", "%3!.hs!|",  // size prefixes
        "\xe9t\xe9", "\x81\x8d\x8f\x90\x9d", "\x80\xff", "%1\x81%2"};  // 8-bit text, some of it unassigned in cp1252
    std::mt19937 random(20261211);
    for (int i = 0; i < 5000; ++i) templates.push_back(generated_template(random));

    int differences = 0;
    for (const std::string &tmpl : templates) {
        const std::optional<std::string> ours = portable(tmpl);
        const std::optional<std::string> theirs = system_formatter(tmpl);
        if (ours != theirs && ++differences <= 20) {
            ADD_FAILURE() << "template " << shown(tmpl) << ": portable " << shown(ours) << ", system "
                          << shown(theirs);
        }
    }
    EXPECT_EQ(differences, 0) << "of " << templates.size() << " templates";
}

// What the portable expander refuses never reaches the system formatter, which would read past the nine fields.
TEST(Expansion, RefusedTemplatesFailWithoutReadingPastTheFields) {
    for (const std::string_view tmpl : {"%10", "%1 %99", "%1!d!", "%2!5x!", "%1!99999s!", "%1!.5000s!", "%1!ls!",
                                     "%1!ws!", "%1!S!", "%1!Ls!", "%1!hc!", "%1!*hs!"}) {
        zephlog::prefix_text out;
        EXPECT_FALSE(zephlog::expand_template(tmpl, fields, out)) << tmpl;
    }
    zephlog::prefix_text out;
    ASSERT_TRUE(zephlog::expand_template("%1/%2/%3 %4:%5:%6%7 %8 %9: ", fields, out));
    EXPECT_EQ(out.view(), "26/12/11 07:38:26P 00042 ERROR    : ");
}

// --- Clock --------------------------------------------------------------------------------------------------

TEST(ClockAndLocalTime, BreaksDownInTheProcessTimeZone) {
    _putenv("TZ=UTC0");
    const auto utc = platform::to_local_time(1293349106);  // 2010-12-26 07:38:26 UTC
    EXPECT_EQ((std::array{utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second}),
              (std::array{2010, 12, 26, 7, 38, 26}));
    const auto before_1970 = platform::to_local_time(-1);  // what the clock gives after 2038
    EXPECT_EQ((std::array{before_1970.year, before_1970.month, before_1970.day, before_1970.hour,
                          before_1970.minute, before_1970.second}),
              (std::array{1969, 12, 31, 23, 59, 59}));
    _putenv("TZ=EST5");
    EXPECT_EQ(platform::to_local_time(1293349106).hour, 2);
    EXPECT_EQ(platform::to_local_time(3600).hour, 20);  // 1969-12-31 20:00 local
    _putenv("TZ=");
    EXPECT_GT(platform::clock_now(), 1700000000);
}

// --- The locked file ----------------------------------------------------------------------------------------

class LockedFile : public testing::Test {
protected:
    void SetUp() override {
        path = std::filesystem::temp_directory_path() / ("zephlog-lock-test-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::remove(path);
    }
    void TearDown() override { std::filesystem::remove(path); }

    // Whether another handle of the file could take the lock now.
    bool lock_is_free() const {
        const HANDLE other = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(other, INVALID_HANDLE_VALUE);
        OVERLAPPED from_start{};
        const bool free = LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                                     MAXDWORD, &from_start) != 0;
        CloseHandle(other);
        return free;
    }

    platform::cc_file *open_file() const {
        return platform::cc_lock_open_ex2(path.string().c_str(), "RWBC", 384, 41, 1000);
    }
    std::uintmax_t file_size() const { return std::filesystem::file_size(path); }

    void start_holder() {
        std::array<char, MAX_PATH> program{};
        GetModuleFileNameA(nullptr, program.data(), MAX_PATH);
        std::string command = '"' +
                              (std::filesystem::path(program.data()).parent_path() / "win_lock_holder.exe").string() +
                              "\" \"" + path.string() + '"';
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &holder));
        for (int wait = 0; wait < 500 && (!std::filesystem::exists(path) || lock_is_free()); ++wait) Sleep(10);
    }
    void kill_holder() {
        TerminateProcess(holder.hProcess, 9);
        WaitForSingleObject(holder.hProcess, INFINITE);
        CloseHandle(holder.hThread);
        CloseHandle(holder.hProcess);
    }

    std::filesystem::path path;
    PROCESS_INFORMATION holder{};
};

INSTANTIATE_TYPED_TEST_SUITE_P(Windows, LockedFileContract, LockedFile);

// The zephlog command's read: it waits for a writer's lock, up to its limit, and refuses a file longer than asked.
TEST_F(LockedFile, SharedReadWaitsForTheWriterAndSaysWhyItCannotRead) {
    platform::cc_file *file = open_file();
    ASSERT_NE(file, nullptr);
    platform::CCFWRITEBASE("abcdef", 1, 6, file);
    std::vector<std::uint8_t> bytes;
    const std::string name = path.string();
    EXPECT_EQ(platform::read_file_shared(name.c_str(), 100, 50, bytes), std::errc::device_or_resource_busy);
    platform::cc_lock_close(file);
    // A file longer than asked for is refused by its size, before a byte is read: it is no log.
    EXPECT_EQ(platform::read_file_shared(name.c_str(), 4, 50, bytes), std::errc::file_too_large);
    EXPECT_FALSE(platform::read_file_shared(name.c_str(), 6, 50, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdef");
    const std::string missing = (path.parent_path() / "no-such-log").string();
    EXPECT_EQ(platform::read_file_shared(missing.c_str(), 4, 50, bytes), std::errc::no_such_file_or_directory);
    const std::string directory = path.parent_path().string();
    EXPECT_EQ(platform::read_file_shared(directory.c_str(), 4, 50, bytes), std::errc::is_a_directory);
}

TEST_F(LockedFile, MissingDirectoryOrDirectoryInTheWayFails) {
    EXPECT_EQ(platform::cc_lock_open_ex2((path / "missing" / "LOGFILE.DAT").string().c_str(), "RWBC", 384, 41, 1000),
              nullptr);
    std::filesystem::create_directory(path);
    EXPECT_EQ(open_file(), nullptr);
    std::filesystem::remove(path);
}

}  // namespace
