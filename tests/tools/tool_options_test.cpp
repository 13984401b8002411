// The command's choices in process: which records -p and --grep keep, how each output mode shows a record, the
// figures of stats, the forms of `log`, and the checks made before logging.
#include "api/entry.h"
#include "platform/locked_file.h"
#include "platform/tool_services.h"
#include "model/filter.h"
#include "model/grep.h"
#include "output/output.h"
#include "model/text.h"
#include "commands/shell_log.h"
#include "commands/stats.h"
#include "tool_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace zephlog::tools {
namespace {

using test::log_to_test_file;
using test::temp_dir;
using test::test_log_path;

kept_record record_of(std::int32_t time, int type, std::uint16_t number, std::vector<std::string_view> lines) {
    return {0, store::make_record(time, type, number, lines)};
}

class InUtc : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST(Priority, TakesAThresholdOrARangeByNumberOrName) {
    const type_labels labels;
    const std::pair<const char *, std::pair<int, int>> good[] = {
        {"error", {3, 5}}, {"3", {3, 5}},        {"ERR", {3, 5}},     {"notice..error", {1, 3}},
        {"1..3", {1, 3}},  {"..warning", {0, 2}}, {"sev..", {4, 5}},   {"w..w", {2, 2}},
        {"Fatal", {5, 5}}, {"i..f", {0, 5}},
    };
    for (const auto &[text, range] : good) {
        const type_range parsed = parse_priority(text, labels);
        EXPECT_EQ(std::make_pair(parsed.lowest, parsed.highest), range) << text;
    }
    for (const char *bad : {"error..notice", "6", "loud", "e...f", "-1", "1..9"}) {
        EXPECT_THROW(parse_priority(bad, labels), std::invalid_argument) << bad;
    }
    type_labels custom;
    custom.names = {"INFO", "INFORM", "WARN", "ERROR", "ERRATIC", "FATAL"};
    EXPECT_EQ(custom.type_of("info"), 0);  // a whole name wins over the longer one it begins
    EXPECT_EQ(custom.type_of("infor"), 1);
    EXPECT_EQ(custom.type_of("err"), -1);  // the start of two names
    EXPECT_EQ(custom.type_of("erra"), 4);
}

// Forms taken from elsewhere or from the command's own output are read back: systemd's time spans in every time
// option, "1h ago", the JSON's iso time, journalctl's severity ranges (which count the other way) and severity
// names in capitals.
TEST(RoundTrip, FormsFromElsewhereAndFromTheOutputAreReadBack) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t now = 1765441865;  // 2025-12-11 08:31:05 UTC
    const std::pair<const char *, std::int64_t> times[] = {
        {"5min ago", now - 300},         {"1h ago", now - 3600},           {"-5min", now - 300},
        {"2h30m ago", now - 9000},       {"-2h30m", now - 9000},           {"+1 hour 30 minutes", now + 5400},
        {"1 week ago", now - 604800},    {"2025-12-11T08:30:00+00:00", 1765441800},
        // stats --by week's labels: the Monday that starts the ISO week, 2025-12-08 and 2024-12-30.
        {"2025-W50", 1765152000},        {"2025-W01", 1735516800},         {"2026-W53", 1798416000},
    };
    for (const auto &[text, value] : times) EXPECT_EQ(parse_time(text, now), value) << text;
    for (const char *bad : {"5 ago", "-5fortnights", "-2h30", "2h 30x ago", "2025-W53", "2025-W00", "2025-W5"}) {
        EXPECT_EQ(parse_time(bad, now), std::nullopt) << bad;
    }
    const std::pair<const char *, std::pair<int, int>> priorities[] = {
        {"emerg..err", {3, 5}}, {"EMERG", {5, 5}}, {"Err..Emerg", {3, 5}}, {"crit..notice", {1, 4}},
    };
    for (const auto &[text, range] : priorities) {
        const type_range parsed = parse_priority(text, type_labels{});
        EXPECT_EQ(std::make_pair(parsed.lowest, parsed.highest), range) << text;
    }
}

TEST(Grep, MatchesTheLinesIgnoringCaseOnlyWithoutCapitals) {
    const std::tuple<const char *, std::string, bool> cases[] = {
        {"disk", "Disk /var is 91% full", true},
        {"Disk", "disk /var is 91% full", false},       // a capital letter: case counts
        {"^second", "Three lines:\nsecond line", true},  // ^ and $ at each line
        {"lines:$", "Three lines:\nsecond line", true},
        {"lines:.second", "Three lines:\nsecond line", false},
        {"9[0-9]%", "Disk /var is 91% full", true},
        {"café", "CAFÉ au lait", true},                  // UTF-8 letters fold too
        {"in latin", "caf\xe9 in Latin-1", true},        // the text around bytes that are not UTF-8 is searched
        {"caf.", "caf\xe9 in Latin-1", false},          // those bytes themselves match nothing
        {"x{78}", std::string(78, 'x'), true},
        {"x{79}", std::string(78, 'x'), false},
    };
    for (const auto &[pattern, text, matches] : cases) {
        EXPECT_EQ(line_pattern(pattern).found_in(text), matches) << pattern << " in " << text;
    }
    const std::pair<const char *, const char *> bad[] = {
        {"a(b", "'a(b' is not valid at position 3: missing closing parenthesis"},
        {"[z-a]", "'[z-a]' is not valid at position 3: range out of order"},
        {"*x", "'*x' is not valid at position 0"},
    };
    for (const auto &[pattern, message] : bad) {
        try {
            line_pattern compiled(pattern);
            ADD_FAILURE() << pattern << " compiled";
        } catch (const pattern_error &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// A pattern that backtracks without end is stopped by the match limits, and a search cut short is an error that
// names the record, never a silent "no match" that drops it.
TEST(Grep, ASearchCutShortIsAnErrorNamingTheRecord) {
    const std::string line = std::string(77, 'a') + "b";
    for (const char *pattern : {"(a+)+$", "^(?:(a|aa)+c|.*b)"}) {
        record_filter filter;
        filter.grep = std::make_shared<const line_pattern>(pattern);
        std::vector<kept_record> records{record_of(1, 3, 1, {"short"}), record_of(1, 3, 2, {line})};
        records[1].slot = 7;
        try {
            select(records, filter, {});
            ADD_FAILURE() << pattern << ": no error";
        } catch (const match_limit_error &e) {
            EXPECT_NE(std::string(e.what()).find("slot 7: --grep: the pattern gave up"), std::string::npos)
                << e.what();
        }
    }
    // The command's own limit, not PCRE2's ten times larger default: this search needs a few million steps, so
    // it ends in "no match" unless the limits reach PCRE2.
    EXPECT_THROW(line_pattern("(a+)+$").found_in(std::string(20, 'a') + "b"), match_limit_error);
}

TEST(Filter, CombinesPriorityAndGrep) {
    record_filter filter;
    filter.priority = type_range{2, 3};
    filter.grep = std::make_shared<const line_pattern>("fail");
    const std::pair<kept_record, bool> cases[] = {
        {record_of(1, 2, 1, {"Job FAILED"}), true},
        {record_of(1, 3, 1, {"first", "then failed"}), true},
        {record_of(1, 4, 1, {"Job failed"}), false},
        {record_of(1, 1, 1, {"Job failed"}), false},
        {record_of(1, 3, 1, {"Job done"}), false},
    };
    for (const auto &[entry, kept] : cases) EXPECT_EQ(filter.matches(entry.record), kept) << entry.record.line(0);
}

TEST_F(InUtc, ParseTimeReadsDayWordsWithATimeAndAgo) {
    const std::time_t now = 1765441865;  // 2025-12-11 08:31:05 UTC
    const std::pair<const char *, std::int64_t> good[] = {
        {"yesterday 08:00", 1765324800 + 8 * 3600}, {"today 23:59:59", 1765411200 + 86399},
        {"tomorrow 00:00", 1765497600},             {"1 hour ago", now - 3600},
        {"90 minutes ago", now - 5400},             {"2 days ago", now - 2 * 86400},
        {"1 week ago", now - 604800},               {"30 s ago", now - 30},
    };
    for (const auto &[text, value] : good) EXPECT_EQ(parse_time(text, now), value) << text;
    for (const char *bad : {"yesterday 8", "yesterday  08:00", "yesterdays", "1 hour", "hour ago", "x hours ago",
                            "1 fortnight ago", "-1 hour ago", "today 2025-12-11"}) {
        EXPECT_EQ(parse_time(bad, now), std::nullopt) << bad;
    }
}

// A day word's midnight has the offset of its own day: across a clock change that is not the offset of now.
TEST(ParseTime, DayWordsAcrossAClockChangeStartAtThatDaysMidnight) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const std::time_t spring = 1743328800, before_spring = 1743292800;  // 2025-03-30 12:00 CEST and 01:00 CET
    const std::time_t autumn = 1761476400, before_autumn = 1761433200;  // 2025-10-26 12:00 CET and 01:00 CEST
    const std::tuple<std::time_t, const char *, std::int64_t> cases[] = {
        {spring, "today", 1743289200},        {spring, "yesterday", 1743202800},  // 03-30, 03-29 00:00 CET
        {before_spring, "tomorrow", 1743372000},                                 // 03-31 00:00 CEST
        {autumn, "today", 1761429600},        {autumn, "yesterday", 1761343200},  // 10-26, 10-25 00:00 CEST
        {before_autumn, "tomorrow", 1761519600},                                 // 10-27 00:00 CET
    };
    for (const auto &[now, word, midnight] : cases) EXPECT_EQ(parse_time(word, now), midnight) << word << " at " << now;
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(Printable, EscapesControlsOverridesAndStrayBytesOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain caf\xc3\xa9 \xe2\x82\xac", "plain caf\xc3\xa9 \xe2\x82\xac"},  // é and € pass
        {"tab\tstays", "tab\tstays"},
        {"esc \x1b[31m", "esc \\x1b[31m"},
        {"del \x7f", "del \\x7f"},
        {"csi \xc2\x9b" "31m", "csi \\xc2\\x9b31m"},                            // U+009B, the one-character CSI
        {"c1 \xc2\x80 \xc2\x9f \xc2\xa0", "c1 \\xc2\\x80 \\xc2\\x9f \xc2\xa0"},  // U+00A0 is no control
        {"\xe2\x80\xae" "evil", "\\xe2\\x80\\xaeevil"},                           // U+202E right-to-left override
        {"\xe2\x80\xaa \xe2\x80\xa9 \xe2\x80\xaf", "\\xe2\\x80\\xaa \xe2\x80\xa9 \xe2\x80\xaf"},
        {"\xe2\x81\xa6 \xe2\x81\xa9 \xe2\x81\xa5 \xe2\x81\xaa",
         "\\xe2\\x81\\xa6 \\xe2\\x81\\xa9 \xe2\x81\xa5 \xe2\x81\xaa"},
        {"latin-1 \xe9", "latin-1 \\xe9"},
        // Overlong three-byte forms (E0 80..9F) are no UTF-8; E0 A0 80, U+0800, is the first one that is.
        {"over \xe0\x80\xaf \xe0\x9f\xbf", "over \\xe0\\x80\\xaf \\xe0\\x9f\\xbf"},
        {"\xe0\xa0\x80", "\xe0\xa0\x80"},
    };
    for (const auto &[line, shown] : cases) EXPECT_EQ(printable(line), shown) << shown;
}

// JSON escapes what the text output escapes, the same rule, as \u: the value read back is the line as stored.
TEST(Printable, JsonEscapesWhatTheTerminalEscapesAndReadsBackTheSame) {
    const std::pair<std::string, std::string> cases[] = {
        {"esc \x1b[31m", R"("esc \u001b[31m")"},
        {"del \x7f", R"("del \u007f")"},
        {"csi \xc2\x9b" "31m", R"("csi \u009b31m")"},
        {"\xe2\x80\xae" "evil \xe2\x81\xa6", R"("\u202eevil \u2066")"},
        {"caf\xc3\xa9 \xc2\xa0", "\"caf\xc3\xa9 \xc2\xa0\""},  // no control: as it is
    };
    for (const auto &[line, shown] : cases) {
        const std::string json = format_record(record_of(1, 0, 1, {line}), type_labels{}, {output_format::json});
        EXPECT_NE(json.find("\"lines\":[" + shown + "]"), std::string::npos) << json;
        EXPECT_EQ(nlohmann::json::parse(json).at("lines")[0], line);
    }
}

TEST_F(InUtc, OutputModesShowTheSameRecord) {
    const kept_record entry = record_of(1765441862, 3, 42, {"Two lines:", "second 95%"});
    const type_labels labels;
    const std::pair<output_style, std::string> cases[] = {
        {{output_format::text},
         "2025-12-11 08:31:02 00042 3 ERROR     Two lines:\n                                      second 95%"},
        {{output_format::short_iso},
         "2025-12-11T08:31:02+00:00 00042 3 ERROR     Two lines:\n"
         "                                            second 95%"},
        {{output_format::cat}, "Two lines:\nsecond 95%"},
        {{output_format::cat, false, true}, "\x1b[31mTwo lines:\nsecond 95%\x1b[0m"},
        {{output_format::json},
         R"({"time":1765441862,"iso":"2025-12-11T08:31:02+00:00","slot":0,"type":3,"type_name":"ERROR",)"
         R"("number":42,"lines":["Two lines:","second 95%"]})"},
    };
    for (const auto &[style, shown] : cases) EXPECT_EQ(format_record(entry, labels, style), shown) << shown;

    // --utc against a zone east of UTC; a time of -1 keeps its column's width and is never shown as 1969.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    EXPECT_EQ(format_record(entry, labels, {output_format::short_iso}).substr(0, 25), "2025-12-11T14:01:02+05:30");
    EXPECT_EQ(format_record(entry, labels, {output_format::short_iso, true}).substr(0, 25),
              "2025-12-11T08:31:02+00:00");
    const kept_record unknown = record_of(unknown_time, 0, 1, {"late"});
    EXPECT_EQ(format_record(unknown, labels, {output_format::text}), "unknown time (-1)   00001 0 INFO      late");
    EXPECT_EQ(format_record(unknown, labels, {output_format::short_iso}),
              "unknown time (-1)         00001 0 INFO      late");
    const auto object = nlohmann::json::parse(format_record(unknown, labels, {output_format::json}));
    EXPECT_EQ(object.at("time"), -1);
    EXPECT_TRUE(object.at("iso").is_null());
}

TEST_F(InUtc, StatsCountTypesNumbersSpanAndUnits) {
    std::vector<kept_record> records;
    const std::int32_t start = 1765411200;  // 2025-12-11 00:00 UTC
    for (int i = 0; i < 12; ++i) {
        const auto number = static_cast<std::uint16_t>(i % 4 == 0 ? 7 : 100 + i);
        records.push_back(record_of(start + i * 60, i % 3, number, {"x"}));
    }
    records.push_back(record_of(unknown_time, 4, 7, {"late"}));
    const type_labels labels;
    const auto figures = nlohmann::json::parse(format_stats(records, labels, {output_format::json}));
    EXPECT_EQ(figures.at("entries"), 13);
    EXPECT_EQ(figures.at("unknown_times"), 1);
    std::vector<int> by_type;
    for (const auto &row : figures.at("by_type")) by_type.push_back(row.at("count"));
    EXPECT_EQ(by_type, (std::vector<int>{4, 4, 4, 1}));  // types without records left out
    EXPECT_EQ(figures.at("top_numbers").size(), 10u);
    EXPECT_EQ(figures.at("top_numbers")[0], (nlohmann::json{{"number", 7}, {"count", 4}, {"latest", "late"}}));
    EXPECT_EQ(figures.at("top_numbers")[1], (nlohmann::json{{"number", 101}, {"count", 1}, {"latest", "x"}}));
    EXPECT_EQ(figures.at("span_seconds"), 660);
    EXPECT_EQ(figures.at("unit"), "minute");
    EXPECT_EQ(figures.at("chart").size(), 12u);
    EXPECT_DOUBLE_EQ(figures.at("per_hour").get<double>(), 12 * 3600.0 / 660);

    // The unit follows the span: the finest whose chart fits in 50 lines (no terminal) with the lines above it.
    const std::pair<std::int32_t, std::pair<const char *, std::size_t>> spans[] = {
        {30 * 60, {"minute", 31}}, {3 * 3600, {"hour", 4}}, {4 * 3600, {"hour", 5}},
        {4 * 86400, {"day", 5}},   {5 * 86400, {"day", 6}}, {10 * 365 * 86400, {"week", 2}},
    };
    for (const auto &[span, unit] : spans) {
        const std::vector<kept_record> two{record_of(start, 0, 1, {"a"}), record_of(start + span, 0, 1, {"b"})};
        const auto chart = nlohmann::json::parse(format_stats(two, labels, {output_format::json}));
        EXPECT_EQ(chart.at("unit"), unit.first) << span;
        // Long charts list only the units that hold entries.
        EXPECT_EQ(chart.at("chart").size(), unit.second) << span;
    }

    const std::string text = format_stats(records, labels, {});
    EXPECT_NE(text.find("13 entries, covers 11 min 0 s (oldest 2025-12-11 00:00:00, newest 2025-12-11 00:11:00), "
                        "1.1 per minute, 1 with an unknown time (-1)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("  3 ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("  00007      4  " + std::string(50, '#') + "  latest: late\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Entries per minute:\n  2025-12-11 00:00      1  "), std::string::npos) << text;
    EXPECT_EQ(format_stats({}, labels, {}).substr(0, 10), "0 entries\n");
}

// A type byte no writer stores (a damaged record, another program's) is shown as the signed number the format
// holds, with no name, colour or table row of its own, and stats counts it apart from the types.
TEST_F(InUtc, TypeBytesOutsideTheTypesAreShownAsNumbersAndCountedApart) {
    const type_labels labels;
    std::vector<kept_record> records{record_of(0, 0x90, 1, {"a"}), record_of(0, 9, 2, {"b"}),
                                     record_of(0, 0xFF, 3, {"c"}), record_of(0, 1, 4, {"d"})};
    EXPECT_EQ(format_record(records[0], labels, {output_format::text}),
              "1970-01-01 00:00:00 00001 -112           a");
    EXPECT_EQ(format_record(records[1], labels, {output_format::text, false, true}),
              "1970-01-01 00:00:00 00002 9           b");
    const auto object = nlohmann::json::parse(format_record(records[2], labels, {output_format::json}));
    EXPECT_EQ(object.at("type"), -1);
    EXPECT_FALSE(object.contains("type_name"));

    const auto figures = nlohmann::json::parse(format_stats(records, labels, {output_format::json}));
    ASSERT_EQ(figures.at("by_type").size(), 1u);  // the types that have records
    EXPECT_EQ(figures.at("by_type")[0].at("type"), 1);
    EXPECT_EQ(figures.at("by_type")[0].at("count"), 1);
    EXPECT_EQ(figures.at("other_types"), 3);
    EXPECT_NE(format_stats(records, labels, {}).find("  other types      3  " + std::string(50, '#') + "\n"),
              std::string::npos);
}

TEST(ShellEntry, StoresAMessageTheTextAsWrittenOrEachInputLine) {
    temp_dir dir;
    test_log_path = dir.file("LOGFILE.DAT");
    const std::tuple<shell_entry, std::string, std::vector<std::string>> cases[] = {
        {{2, 7, "Job %1% failed", {"backup"}}, "", {"Job backup failed"}},
        {{2, 7, "Disk 95% full", {}, true}, "", {"Disk 95% full"}},
        {{2, 7, "%1% and %s %d", {}, true}, "", {"%1% and %s %d"}},
        {{2, 7, {}, {}},
         "first 50%\n%1% second\n\nlast without LF",
         {"first 50%", "%1% second", "last without LF"}},
        {{2, 7, {}, {}}, "", {}},
    };
    for (const auto &[entry, input, lines] : cases) {
        std::filesystem::remove(test_log_path);
        std::istringstream in(input);
        std::ostringstream warnings;
        EXPECT_EQ(log_shell_entry(entry, in, warnings, log_to_test_file), lines.size());
        std::vector<std::string> stored;
        if (!lines.empty()) {
            for (const kept_record &kept : kept_records(log_image::read(test_log_path))) {
                stored.emplace_back(kept.record.line(0));
            }
        }
        EXPECT_EQ(stored, lines) << input;
    }
    std::filesystem::remove(test_log_path);
    for (const shell_entry &wrong : {shell_entry{2, 7, "as written", {"extra"}, true}, shell_entry{2, 7, {}, {"x"}},
                                     shell_entry{2, 7, "Disk %d full", {"95"}}}) {
        std::istringstream in("line\n");
        std::ostringstream warnings;
        EXPECT_THROW(log_shell_entry(wrong, in, warnings, log_to_test_file), std::invalid_argument);
    }
    EXPECT_FALSE(std::filesystem::exists(test_log_path));
}

TEST(CannotLogTo, NamesWhatKeepsTheLibraryFromOpening) {
    temp_dir dir;
    const std::string ring = dir.file("ring.log");
    test::store_numbered(ring, 0, 1);
    const std::string link = dir.file("link.log"), fifo = dir.file("fifo");
    ASSERT_EQ(symlink(ring.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, const char *> cases[] = {
        {ring, nullptr},
        {dir.file("new.log"), nullptr},
        {dir.file("missing/LOGFILE.DAT"), "cannot reach the directory"},
        {dir.file(""), "not a regular file"},
        {link, "symbolic link"},
        {fifo, "not a regular file"},
        {ring + "/LOGFILE.DAT", "Not a directory"},
    };
    for (const auto &[path, reason] : cases) {
        const std::optional<std::string> why = platform::cannot_log_to(path);
        if (reason == nullptr) {
            EXPECT_EQ(why, std::nullopt) << path;
        } else {
            ASSERT_TRUE(why.has_value()) << path;
            EXPECT_NE(why->find(reason), std::string::npos) << *why;
        }
    }
    if (geteuid() != 0) {  // root may write whatever the mode says
        chmod(ring.c_str(), 0440);
        EXPECT_NE(platform::cannot_log_to(ring).value_or("").find("Permission denied"), std::string::npos);
        EXPECT_NE(platform::rights_hint(ring, platform::access_kind::write).find("logging needs read and write rights on " + ring),
                  std::string::npos);
        chmod(ring.c_str(), 0);
        EXPECT_NE(platform::rights_hint(ring, platform::access_kind::read).find("\n    usermod -aG "), std::string::npos);
    }
    EXPECT_EQ(platform::rights_hint(dir.file("new.log"), platform::access_kind::write), "");
    // A missing directory is told with the command that makes it.
    EXPECT_NE(platform::rights_hint(dir.file("missing/LOGFILE.DAT"), platform::access_kind::write)
                  .find("\n    install -d -g zephlog -m 2770 " + dir.file("missing") + "\n"),
              std::string::npos);
}

}  // namespace
}  // namespace zephlog::tools
