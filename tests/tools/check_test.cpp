// The monitoring plugin's parts: thresholds in the plugins' range syntax, the state they give a value, and the
// result line with its performance data.
#include "commands/check.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zephlog::tools {
namespace {

// "10" alerts outside 0..10, "10:" below 10, "~:10" above 10, and '@' flips this so that values
// inside alert, ends included; without '@' the ends themselves stay quiet, and "~:" never alerts.
TEST(Threshold, AlertsOutsideTheRangeOrInsideWithAt) {
    // Each threshold with the values that alert and those that do not, at and around both ends.
    struct row {
        const char *text;
        std::vector<double> alert, quiet;
    };
    const row rows[] = {
        {"10", {-1, 10.5, 11, 1e9}, {0, 1, 10}},
        {"0", {1, 0.001, -1}, {0}},
        {"10:", {9, 9.99, -5}, {10, 11, 1e12}},
        {"~:10", {10.5, 11}, {10, 0, -1e12}},
        {"10:20", {9, 21, 0}, {10, 15, 20}},
        {"@10:20", {10, 15, 20}, {9, 21}},
        {"@10", {0, 5, 10}, {-1, 11}},
        {"-5:-1", {0, -6}, {-5, -3, -1}},
        {"1.5:2.5", {1.4, 2.6}, {1.5, 2.5}},
        {"007", {8}, {7}},
        {"~:", {}, {-1e300, 0, 1e300}},
    };
    for (const row &r : rows) {
        const threshold t = parse_threshold(r.text);
        // The text is kept as given, "007" included, so it can be printed back unchanged in the
        // performance data.
        EXPECT_EQ(t.text, r.text);
        for (double v : r.alert) EXPECT_TRUE(t.alerts(v)) << r.text << " at " << v;
        for (double v : r.quiet) EXPECT_FALSE(t.alerts(v)) << r.text << " at " << v;
    }
}

TEST(Threshold, AWrongOneNamesTheValue) {
    // Every form is refused with invalid_argument quoting the input, the reason and the accepted
    // forms; the reason quotes the piece that failed, as in "2:3" for "1:2:3". Hex, exponents,
    // "inf", a '+' sign and trailing space are all refused.
    const std::pair<const char *, const char *> rows[] = {
        {"", "no number"},
        {"@", "no number"},
        {":", "no number"},
        {"20:10", "its start is above its end"},
        {"@5:1", "its start is above its end"},
        {"ten", "'ten' is not a number"},
        {"1:2:3", "'2:3' is not a number"},
        {"~", "'~' is not a number"},
        {"10:~", "'~' is not a number"},
        {"0x10", "'0x10' is not a number"},
        {"1e3", "'1e3' is not a number"},
        {"inf", "'inf' is not a number"},
        {"+5", "'+5' is not a number"},
        {"5 ", "'5 ' is not a number"},
    };
    for (const auto &[text, why] : rows) {
        try {
            parse_threshold(text);
            ADD_FAILURE() << "'" << text << "' was taken";
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is no threshold (" + why +
                                                 "; the forms are 10, 10:, ~:10, 10:20, @10:20)");
        }
    }
}

TEST(Check, TheWorseAlertingThresholdGivesTheState) {
    // Warning "1" alerts above 1 and critical "10" above 10; at 11 both alert and the worse state
    // wins, while a missing threshold never alerts.
    const threshold warning = parse_threshold("1"), critical = parse_threshold("10");
    EXPECT_EQ(judge(0, warning, critical), check_state::ok);
    EXPECT_EQ(judge(1, warning, critical), check_state::ok);
    EXPECT_EQ(judge(2, warning, critical), check_state::warning);
    EXPECT_EQ(judge(10, warning, critical), check_state::warning);
    EXPECT_EQ(judge(11, warning, critical), check_state::critical);
    EXPECT_EQ(judge(11, std::nullopt, std::nullopt), check_state::ok);
    EXPECT_EQ(judge(11, std::nullopt, critical), check_state::critical);
    EXPECT_EQ(judge(5, warning, std::nullopt), check_state::warning);
    // An '@' warning inside a critical range that does not alert.
    EXPECT_EQ(judge(5, parse_threshold("@3:7"), critical), check_state::warning);
    // The values are the monitoring plugins' exit statuses, so the state can serve as the exit
    // code.
    EXPECT_EQ(static_cast<int>(check_state::ok), 0);
    EXPECT_EQ(static_cast<int>(check_state::warning), 1);
    EXPECT_EQ(static_cast<int>(check_state::critical), 2);
    EXPECT_EQ(static_cast<int>(check_state::unknown), 3);
}

TEST(Check, TheLineHasTheStateTheTextAndThePerformanceData) {
    // Each figure prints as 'label'=value;warning;critical;min;max, with thresholds in their text
    // form and empty fields where a value is absent.
    const perf_figure errors{"error entries", 3, parse_threshold("1"), parse_threshold("10:"), 0.0, std::nullopt};
    // In the output the quote in the label is doubled and '=' becomes '_', so the label cannot end
    // early or split its value.
    const perf_figure plain{"it's=odd", 0.25, std::nullopt, std::nullopt, std::nullopt, 100.0};
    EXPECT_EQ(check_line(check_state::warning, "3 error entries in the last 15 min", {errors, plain}),
              "ZEPHLOG WARNING - 3 error entries in the last 15 min | 'error entries'=3;1;10:;0; "
              "'it''s_odd'=0.25;;;;100");
    // The text cannot start the performance data early or break the line.
    EXPECT_EQ(check_line(check_state::critical, "a|b\nc"), "ZEPHLOG CRITICAL - a/b c");
    EXPECT_EQ(check_line(check_state::unknown, "log.dat: no such file"), "ZEPHLOG UNKNOWN - log.dat: no such file");
    // -0.0 prints as "0" with no sign, and the empty trailing fields stay as ";;;;".
    EXPECT_EQ(check_line(check_state::ok, "fine", {{"x", -0.0, {}, {}, {}, {}}}), "ZEPHLOG OK - fine | 'x'=0;;;;");
}

}  // namespace
}  // namespace zephlog::tools
