// The operator's parts as users run them, the zephlog command a child process: the catalog in every output, the
// monitoring check's line and status, and follow --exec running a real program with a cursor file.
#include "tool_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace zephlog::test {
namespace {

using namespace std::chrono_literals;

const std::string golden = std::string(ZEPHLOG_TEST_DATA) + "/golden.log";

bool wait_until(const std::function<bool()> &done) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class Operations : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        unsetenv("ZEPHLOG_CATALOG");
        std::ofstream(catalog) << "1-99 svc\n17 svc Disk full: clean /var\n500-599 web-frontend\n";
    }
    void TearDown() override { unsetenv("ZEPHLOG_CATALOG"); }

    temp_dir dir;
    const std::string catalog = dir.file("catalog");
};

TEST_F(Operations, TheCatalogNamesTheApplicationInEveryOutput) {
    run_result r = zephlog({"show", golden, "--encoding", "utf-8", "--catalog", catalog, "-x", "-e", "17,500,65535"},
                           dir);
    EXPECT_EQ(r.out, "2025-12-11 08:30:01 00017 1 NOTICE    svc          Disk /var is 91% full\n"
                     "                                                   -- Disk full: clean /var\n"
                     "2025-12-11 09:30:00 00500 3 ERROR     web-frontend "
                     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
                     "2025-12-11 21:20:00 65535 4 SEVERE    -            caf\\xe9 \\x1b[31m\n"
                     "                                                   ends with CR\n")
        << r.err;

    setenv("ZEPHLOG_CATALOG", catalog.c_str(), 1);  // the environment names it as --catalog does
    r = zephlog({"show", golden, "-o", "json", "-e", "17,65535"}, dir);
    std::istringstream lines(r.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(nlohmann::json::parse(first).at("app"), "svc");
    EXPECT_EQ(nlohmann::json::parse(first).at("explanation"), "Disk full: clean /var");
    EXPECT_TRUE(nlohmann::json::parse(second).at("app").is_null());

    r = zephlog({"show", golden, "-o", "syslog", "--hostname", "h", "-e", "500,65535"}, dir);
    EXPECT_NE(r.out.find(" h web-frontend - 00500 - "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" h zephlog - 65535 - "), std::string::npos) << r.out;

    r = zephlog({"show", golden, "-o", "cat", "--app", "web-frontend", "--app", "svc", "-p", "warning"}, dir);
    EXPECT_EQ(r.out, "Three lines:\nsecond line\nthird line\n"
                     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");

    r = zephlog({"stats", golden, "-o", "json"}, dir);
    EXPECT_EQ(nlohmann::json::parse(r.out).at("by_app").dump(),
              R"([{"app":"svc","count":3},{"app":"web-frontend","count":1},{"app":null,"count":1}])");
}

TEST_F(Operations, AWrongOrMissingCatalogIsAnErrorNamingIt) {
    const std::string show_usage = "Usage: zephlog show [OPTIONS] [FILE]\nSee 'zephlog show --help'.\n";
    std::ofstream(dir.file("bad")) << "1-99 svc\n\n50-60 other\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"show", golden, "--catalog", dir.file("bad")},
         "zephlog: show: " + dir.file("bad") + ":3: 50-60 of other overlaps 1-99 of svc (" + dir.file("bad") + ":1)\n"},
        {{"show", golden, "--catalog", dir.file("absent")},
         "zephlog: show: " + dir.file("absent") + ": no such file\n"},
        {{"show", golden, "--app", "svc"},
         "zephlog: show: --app: there is no catalog to name applications (--catalog FILE)\n" + show_usage},
        {{"show", golden, "--catalog", catalog, "--app", "sv"},
         "zephlog: show: --app: the catalog names no application 'sv'\n" + show_usage},
    };
    for (const auto &[args, message] : cases) {
        const run_result r = zephlog(args, dir);
        EXPECT_NE(r.status, 0) << message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message);
    }
}

TEST_F(Operations, CheckPrintsOneLineAndExitsWithItsState) {
    const std::string perf = "'entries'=";
    struct row {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    const row rows[] = {
        {{"-p", "error", "-w", "2", "-c", "5"}, 0, "ZEPHLOG OK - 2 entries (priority error) | 'entries'=2;2;5;0;"},
        {{"-p", "warning", "-w", "2", "-c", "5"}, 1, "ZEPHLOG WARNING - 3 entries (priority warning) | "
                                                     "'entries'=3;2;5;0;"},
        {{"-w", "1", "-c", "4"}, 2, "ZEPHLOG CRITICAL - 5 entries | 'entries'=5;1;4;0;"},
        {{"-c", "@1:2", "--catalog", catalog, "--app", "web-frontend", "-S", "@1765445400"}, 2,
         "ZEPHLOG CRITICAL - 1 entry (of web-frontend) since 2025-12-11 09:30:00 | 'entries'=1;;@1:2;0;"},
        {{"-w", "5:1"}, 3, "ZEPHLOG UNKNOWN - --warning: '5:1' is no threshold (its start is above its end; the "
                           "forms are 10, 10:, ~:10, 10:20, @10:20)"},
        {{"-c", "ten"}, 3, "ZEPHLOG UNKNOWN - --critical: 'ten' is no threshold ('ten' is not a number; the forms "
                           "are 10, 10:, ~:10, 10:20, @10:20)"},
    };
    for (const row &r : rows) {
        std::vector<std::string> args{"check", golden};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const run_result result = zephlog(args, dir);
        EXPECT_EQ(result.status, r.status) << r.line;
        EXPECT_EQ(result.out, r.line + "\n");
    }
    // A fresh host, its directory there and nothing logged yet (no file, or an empty one), is fine; what cannot be
    // checked is UNKNOWN, a wrong command line and a call for help too, always with one line on standard output.
    std::ofstream(dir.file("empty"));
    const row outcomes[] = {
        {{dir.file("absent")}, 0, "ZEPHLOG OK - 0 entries | 'entries'=0;;;0;"},
        {{dir.file("empty")}, 0, "ZEPHLOG OK - 0 entries | 'entries'=0;;;0;"},
        {{dir.file("no-dir/absent")}, 3, "ZEPHLOG UNKNOWN - " + dir.file("no-dir/absent") + ": no such file"},
        // The records show leaves out are not counted either, and the count may be short: at least WARNING.
        {{std::string(ZEPHLOG_TEST_DATA) + "/damaged-records.dat"}, 1,
         "ZEPHLOG WARNING - 4 entries; 1 unreadable kept record not counted (slot 1: record tag is 7, not 999; "
         "zephlog verify names all)"},
        {{golden, "--no-such-option"}, 3, "ZEPHLOG UNKNOWN - The following argument was not expected"},
        {{golden, "-w"}, 3, "ZEPHLOG UNKNOWN - --warning: 1 required TEXT missing"},
    };
    for (const row &r : outcomes) {
        std::vector<std::string> args{"check"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const run_result result = zephlog(args, dir);
        EXPECT_EQ(result.status, r.status) << r.line;
        EXPECT_EQ(result.out.rfind(r.line, 0), 0u) << result.out;
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    }
    // The metrics give the same answer: a fresh host has every series at zero, a missing directory none.
    for (const std::string &fresh : {dir.file("absent"), dir.file("empty")}) {
        const run_result metrics = zephlog({"stats", "-o", "openmetrics", fresh}, dir);
        EXPECT_EQ(metrics.status, 0) << metrics.err;
        EXPECT_NE(metrics.out.find("zephlog_entries{type=\"5\",type_name=\"FATAL\"} 0\n"), std::string::npos)
            << metrics.out;
    }
    EXPECT_EQ(zephlog({"stats", "-o", "openmetrics", dir.file("no-dir/absent")}, dir).status, 1);
    const run_result help = zephlog({"check", "--help"}, dir);
    EXPECT_EQ(help.status, 3);  // as monitoring plugins end their help
    EXPECT_NE(help.out.find("--warning"), std::string::npos);
}

TEST_F(Operations, FollowExecRunsAProgramPerRecordAndItsCursorCountsEndedPrograms) {
    const std::string log = dir.file("LOGFILE.DAT"), cursor = dir.file("exec.cursor");
    const std::string ran = dir.file("ran"), go = dir.file("go");
    // The program notes its record; for number 4 it waits until the test lets it go.
    const std::string script = "echo \"$ZEPHLOG_NUMBER $ZEPHLOG_TYPE_NAME $ZEPHLOG_TEXT\" >> '" + ran + "'\n" +
                               "if [ \"$ZEPHLOG_NUMBER\" = 4 ]; then while [ ! -e '" + go +
                               "' ]; do sleep 0.02; done; fi\nexit $((ZEPHLOG_NUMBER == 2 ? 7 : 0))";
    auto follow = [&] {
        // --exec-backlog: the records stored before the first start run too; a cursor then goes on after its own.
        return start(ZEPHLOG_TOOL, {"follow", log, "-p", "notice", "--cursor-file", cursor, "--exec-backlog",
                                    "--exec", "sh", "-c", script, "handler"},
                     dir.file("follow.out"), dir.file("follow.err"));
    };
    auto ran_lines = [&] { return read_text(ran); };
    store_numbered(log, 1, 3);  // types 1, 2, 3
    pid_t follower = follow();
    ASSERT_TRUE(wait_until([&] { return ran_lines() == "1 NOTICE entry 1\n2 WARNING entry 2\n3 ERROR entry 3\n"; }))
        << ran_lines() << read_text(dir.file("follow.err"));
    // The cursor names 3 once its program has ended and a look has come since.
    ASSERT_TRUE(wait_until([&] { return read_text(cursor).find("slot=2 ") != std::string::npos; }));
    store_numbered(log, 4, 2);  // 4 waits; 5 (type 0) is filtered out
    ASSERT_TRUE(wait_until([&] { return ran_lines().find("4 SEVERE") != std::string::npos; }));
    kill(follower, SIGKILL);  // a crash while the program of 4 runs
    wait_for(follower);
    EXPECT_EQ(read_text(dir.file("follow.out")), "");  // --exec runs programs instead of printing
    EXPECT_NE(read_text(dir.file("follow.err")).find("sh exited with status 7 (record in slot 1, number 2)"),
              std::string::npos)
        << read_text(dir.file("follow.err"));

    write_bytes(go, {});
    follower = follow();  // 4 runs again: its program had not ended; 1 to 3 do not
    store_numbered(log, 6, 1);
    ASSERT_TRUE(wait_until([&] { return ran_lines().find("6 NOTICE") != std::string::npos; })) << ran_lines();
    kill(follower, SIGTERM);
    EXPECT_EQ(wait_for(follower), 0);
    EXPECT_EQ(ran_lines(), "1 NOTICE entry 1\n2 WARNING entry 2\n3 ERROR entry 3\n4 SEVERE entry 4\n"
                           "4 SEVERE entry 4\n6 NOTICE entry 6\n");
}

}  // namespace
}  // namespace zephlog::test
