// The metrics text as its readers take it: a real node exporter of the test's own reads it from its textfile
// directory and serves it, and Python's prometheus_client parses it with its strict OpenMetrics parser.
#include "model/catalog.h"
#include "node_exporter.h"
#include "output/openmetrics.h"
#include "tool_support.h"

#include "store/writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace zephlog::tools {
namespace {

using test::temp_dir;

constexpr std::int64_t now = 1765441800;

kept_record record_of(std::int64_t time, int type, std::uint16_t number) {
    const std::string_view lines[] = {"line"};
    return {0, store::make_record(static_cast<std::int32_t>(time), type, number, lines)};
}

// The samples of a scrape whose names start with `prefix`: "name{labels}" -> value.
std::map<std::string, double> samples(const std::string &text, const std::string &prefix) {
    std::map<std::string, double> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::size_t space = line.rfind(' ');
        found[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return found;
}

class Metrics : public testing::Test {
protected:
    // Entries of three applications (one with a name that needs escaping), of none, of a type beyond 0..5, with an
    // unknown time and with a time after `now`; a type name with a quote and a byte that is not UTF-8.
    void SetUp() override {
        catalog_ = number_catalog::parse("100-199 backup\n2000-2099 we\"ird\\app\n3000 idle\n", "catalog");
        labels_.names[2] = "WARN\"ING\xff";
        const std::vector<kept_record> records = {
            record_of(now - 1000, 0, 1),   record_of(now - 200, 3, 150), record_of(now - 10, 3, 2055),
            record_of(now - 10, 3, 2056),  record_of(-1, 4, 150),        record_of(now + 100, 2, 7),
            record_of(now - 300, 9, 3000),  // exactly 5 minutes ago: no longer recent
        };
        text_ = format_openmetrics(records, labels_, &catalog_, now);
        std::filesystem::create_directories(dir_.file("textfile"));
        std::ofstream(dir_.file("textfile/zephlog.prom")) << text_;
    }

    temp_dir dir_{std::filesystem::path(METRICS_WORK_DIR)};
    number_catalog catalog_ = number_catalog::parse("", "none");
    type_labels labels_;
    std::string text_;
};

TEST_F(Metrics, TheNodeExporterServesEveryFigure) {
    const test::node_exporter exporter(dir_.file("textfile"), dir_.path().string());
    const std::string scraped = exporter.scrape();
    EXPECT_EQ(samples(scraped, "node_textfile_scrape_error"), (std::map<std::string, double>{
                                                                  {"node_textfile_scrape_error", 0}}))
        << scraped;

    // The exporter writes the labels sorted by name.
    const std::map<std::string, double> entries = samples(scraped, "zephlog_entries{");
    EXPECT_EQ(entries.size(), 6u * 4u + 1u);  // types 0..5 by each application and none, and type 9
    const std::pair<const char *, double> expected[] = {
        {R"(zephlog_entries{app="",type="0",type_name="INFO"})", 1},
        {R"(zephlog_entries{app="backup",type="3",type_name="ERROR"})", 1},
        {R"(zephlog_entries{app="backup",type="4",type_name="SEVERE"})", 1},
        {R"(zephlog_entries{app="we\"ird\\app",type="3",type_name="ERROR"})", 2},
        {R"(zephlog_entries{app="",type="2",type_name="WARN\"ING\\xff"})", 1},
        {R"(zephlog_entries{app="idle",type="9",type_name=""})", 1},
        {R"(zephlog_entries{app="idle",type="5",type_name="FATAL"})", 0},
        {R"(zephlog_entries{app="",type="3",type_name="ERROR"})", 0},
    };
    for (const auto &[series, value] : expected) {
        ASSERT_TRUE(entries.count(series)) << series << " is not in:\n" << scraped;
        EXPECT_EQ(entries.at(series), value) << series;
    }

    const std::map<std::string, double> recent = samples(scraped, "zephlog_recent_entries{");
    EXPECT_EQ(recent.size(), 6u * 4u + 1u);
    double recent_total = 0;
    for (const auto &[series, value] : recent) recent_total += value;
    EXPECT_EQ(recent_total, 3);  // the unknown time, the future, 5 and more minutes ago do not count
    EXPECT_EQ(recent.at(R"(zephlog_recent_entries{app="backup",type="3",type_name="ERROR"})"), 1);
    EXPECT_EQ(recent.at(R"(zephlog_recent_entries{app="we\"ird\\app",type="3",type_name="ERROR"})"), 2);

    EXPECT_EQ(samples(scraped, "zephlog_newest_entry_timestamp_seconds").begin()->second, now + 100);
    EXPECT_EQ(samples(scraped, "zephlog_span_seconds").begin()->second, 1100);
}

// The families the strict OpenMetrics parser of prometheus_client makes of the file, with their sample counts; it
// throws on anything OpenMetrics does not allow (a missing # EOF, a unit the name does not end with, a wrong
// escape, a sample out of its family).
test::run_result parse_strictly(const std::string &file, const temp_dir &dir) {
    const std::string script =
        "import sys\n"
        "from prometheus_client.openmetrics.parser import text_string_to_metric_families as parse\n"
        "text = open(sys.argv[1], encoding='utf-8').read()\n"
        "print(' '.join(f'{f.name}:{f.type}:{len(f.samples)}' for f in parse(text)))\n";
    return test::run_command({"/usr/bin/python3", "-c", script, file}, dir);
}

TEST_F(Metrics, TheTextIsStrictOpenMetrics) {
    const test::run_result parsed = parse_strictly(dir_.file("textfile/zephlog.prom"), dir_);
    EXPECT_EQ(parsed.status, 0) << parsed.err << text_;
    EXPECT_EQ(parsed.out, "zephlog_entries:gauge:25 zephlog_recent_entries:gauge:25 "
                          "zephlog_newest_entry_timestamp_seconds:gauge:1 zephlog_span_seconds:gauge:1\n");

    // Without a catalog and without a known time: no app label, and no time gauges.
    std::ofstream(dir_.file("textfile/zephlog.prom"))
        << format_openmetrics({record_of(-1, 3, 150)}, type_labels{}, nullptr, now);
    const test::run_result bare = parse_strictly(dir_.file("textfile/zephlog.prom"), dir_);
    EXPECT_EQ(bare.out, "zephlog_entries:gauge:6 zephlog_recent_entries:gauge:6\n") << bare.err;
}

// `zephlog stats -o openmetrics` as a timer would run it, its output written to the textfile directory.
TEST_F(Metrics, TheCommandsOutputIsReadToo) {
    std::ofstream(dir_.file("catalog")) << "1-99 svc\n";
    const test::run_result stats = test::zephlog(
        {"stats", "-o", "openmetrics", "--catalog", dir_.file("catalog"), std::string(ZEPHLOG_TEST_DATA) + "/golden.log"},
        dir_);
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_EQ(stats.out.substr(stats.out.size() - 7), "\n# EOF\n");  // nothing after it, as OpenMetrics wants
    std::ofstream(dir_.file("textfile/zephlog.prom")) << stats.out;
    EXPECT_EQ(parse_strictly(dir_.file("textfile/zephlog.prom"), dir_).status, 0);
    const test::node_exporter exporter(dir_.file("textfile"), dir_.path().string());
    const std::map<std::string, double> scraped = samples(exporter.scrape(), "zephlog_");
    EXPECT_EQ(scraped.at(R"(zephlog_entries{app="svc",type="2",type_name="WARNING"})"), 1);
    EXPECT_EQ(scraped.at(R"(zephlog_entries{app="",type="4",type_name="SEVERE"})"), 1);
    EXPECT_EQ(scraped.at("zephlog_newest_entry_timestamp_seconds"), 1765488000);
    EXPECT_EQ(scraped.at("zephlog_span_seconds"), 46200);
}

}  // namespace
}  // namespace zephlog::tools
