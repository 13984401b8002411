// The library as a caller sees it: the shared library, its two functions, the module strings and the fatal path.
#include "zephlog.h"
#include "samples.h"
#include "zephlog_strings.h"

#include <boost/format.hpp>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

ZEPHLOG_SAMPLE_STRING_TABLE()

namespace {

using testing::ExitedWithCode;

constexpr const char *stamp = "[0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9][AP]";

std::string fatal_text(const char *rest) { return std::string("Fatal Error: ") + stamp + rest; }

TEST(FatalEntry, ShowsTheWholeLineAndEndsWithStatus255) {
    EXPECT_EXIT(dll_zeph_log_error(5, 42, "Disk %1% failed\nsecond line", "sda"), ExitedWithCode(255),
                fatal_text(" 00042 FATAL    : Disk sda failed\r\n  second line\r\n"));
    // Only the low byte of the type counts: 0x105 is type 5.
    EXPECT_EXIT(dll_zeph_log_error(0x105, 0x10007, "low bytes"), ExitedWithCode(255),
                fatal_text(" 00007 FATAL    : low bytes"));
}

TEST(FatalEntry, ExitHandlersRunAndMayLog) {
    // The process ends through exit(), so its handlers run; the library's lock is free by then, so a handler
    // that logs does not hang. This one's message fails in the formatter, before any file is touched.
    EXPECT_EXIT(
        {
            std::atexit([] {
                try {
                    dll_zeph_log_error(0, 1, "%1% %3%", "a");
                } catch (const boost::io::too_few_args &) {
                    std::fputs("exit handler logged\n", stderr);
                }
            });
            dll_zeph_log_error(5, 1, "bye");
        },
        ExitedWithCode(255), "bye\r\n(.|\n)*exit handler logged");
}

// Standard error that cannot take the box text (closed, full, a pipe nobody reads) changes nothing: the process
// still ends through exit(), with its handlers, and status 255, not killed by SIGPIPE on the way.
std::string exit_handler_marker;

TEST(FatalEntry, EndsTheSameWhateverStandardErrorIs) {
    exit_handler_marker = testing::TempDir() + "zephlog-exit-handler-" + std::to_string(getpid());
    for (const std::string stream : {"closed", "full", "broken pipe"}) {
        std::remove(exit_handler_marker.c_str());
        EXPECT_EXIT(
            {
                std::atexit([] { std::ofstream(exit_handler_marker) << "ran"; });
                if (stream == "closed") close(2);
                if (stream == "full") dup2(open("/dev/full", O_WRONLY), 2);
                if (stream == "broken pipe") {
                    int ends[2];
                    if (pipe(ends) != 0) std::abort();
                    close(ends[0]);
                    dup2(ends[1], 2);
                }
                dll_zeph_log_error(5, 1, "bye");
            },
            ExitedWithCode(255), "")
            << stream;
        EXPECT_TRUE(std::filesystem::exists(exit_handler_marker)) << stream << ": the exit handlers did not run";
    }
    std::remove(exit_handler_marker.c_str());
}

// With a display, the box is a dialog program that the process waits for; zenity first, xmessage otherwise. A host
// that ignores SIGCHLD gets one dialog too, not zenity's and then xmessage's.
TEST(FatalEntry, ShowsADialogWhereThereIsADisplay) {
    const std::string dir = testing::TempDir() + "zephlog-dialog-" + std::to_string(getpid());
    const std::string record = dir + "/record";
    struct dialog_case {
        std::vector<const char *> installed;
        bool ignore_sigchld;
        const char *shown;
    };
    const dialog_case cases[] = {
        {{"zenity", "xmessage"}, false, "zenity"},
        {{"xmessage"}, false, "xmessage"},
        {{"zenity", "xmessage"}, true, "zenity"},
    };
    for (const dialog_case &c : cases) {
        SCOPED_TRACE(std::string(c.shown) + (c.ignore_sigchld ? ", SIGCHLD ignored" : ""));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const char *program : c.installed) {
            std::filesystem::create_symlink(ZEPHLOG_TEST_FAKE_DIALOG, dir + "/" + program);
        }
        EXPECT_EXIT(
            {
                if (c.ignore_sigchld) signal(SIGCHLD, SIG_IGN);
                setenv("DISPLAY", ":99", 1);
                setenv("PATH", dir.c_str(), 1);
                setenv("ZEPHLOG_TEST_DIALOG_RECORD", record.c_str(), 1);
                dll_zeph_log_error(5, 9, "shown in a dialog");
            },
            ExitedWithCode(255), "shown in a dialog");
        std::ifstream in(record);
        const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(args.rfind(std::string(c.shown) + "\n", 0), 0u) << args;  // the last dialog run is the one shown
        EXPECT_NE(args.find("Fatal Error"), std::string::npos) << args;
        EXPECT_NE(args.find(" 00009 FATAL    : shown in a dialog\r\n"), std::string::npos) << args;
    }
    std::filesystem::remove_all(dir);
}

// ZEPHLOG_LOG_FILE names the log file for one run. One the library cannot open is named in the box, with the
// system's reason and the commands that make its directory.
TEST(LogFile, TheEnvironmentChoosesItForOneRun) {
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("zephlog-log-file-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "LOGFILE.DAT").string();
    setenv("ZEPHLOG_LOG_FILE", file.c_str(), 1);
    dll_zeph_log_error(2, 7, "stored where the environment says");
    EXPECT_EQ(std::filesystem::file_size(file), 6u + 248u);
    const std::string missing = (dir / "missing" / "LOGFILE.DAT").string();
    setenv("ZEPHLOG_LOG_FILE", missing.c_str(), 1);
    EXPECT_EXIT(dll_zeph_log_error(2, 7, "lost"), ExitedWithCode(255),
                "^Fatal Error: Error opening error log file\n" + missing +
                    ": No such file or directory\nTo fix it, run as root:\n    groupadd -f --system zephlog\n    "
                    "install -d -g zephlog -m 2770 " + (dir / "missing").string() + "\n");
    unsetenv("ZEPHLOG_LOG_FILE");
    std::filesystem::remove_all(dir);
}

TEST(ModuleStrings, TheLastNamedModuleWins) {
    void *module = dlopen(ZEPHLOG_TEST_STRINGS_MODULE, RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_EXIT(
        {
            dll_set_zeph_log_inst(&module);  // not a module: every string is empty, so is the prefix
            dll_set_zeph_log_inst(module);
            dll_zeph_log_error(5, 3, "from the module");
        },
        ExitedWithCode(255), "Fatal Error: module 00003 M-FATAL  : from the module");
    EXPECT_EXIT(
        {
            dll_set_zeph_log_inst(module);
            dll_set_zeph_log_inst(nullptr);
            dll_zeph_log_error(5, 3, "from the program");
        },
        ExitedWithCode(255), fatal_text(" 00003 FATAL    : from the program"));
    EXPECT_EXIT(
        {
            int not_a_module = 0;
            dll_set_zeph_log_inst(&not_a_module);
            dll_zeph_log_error(5, 3, "no prefix");
        },
        ExitedWithCode(255), "Fatal Error: no prefix\r\n");
    dlclose(module);
}

// A plugin names itself with ZEPHLOG_THIS_MODULE(), however it was loaded: its handle is the one dlopen gave, and
// the library then reads the plugin's table (whose template fails, so the call throws) instead of the program's.
TEST(ModuleStrings, APluginNamesItselfWhateverPathLoadedIt) {
    using self_function = void *(*)();
    const std::filesystem::path relative_module(ZEPHLOG_TEST_SELF_NAMING_MODULE_RELATIVE);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(relative_module.parent_path());
    const std::string relative = "./" + relative_module.filename().string();
    struct loaded {
        std::string how;
        void *handle;
    };
    const loaded modules[] = {
        {"full path", dlopen(ZEPHLOG_TEST_SELF_NAMING_MODULE, RTLD_NOW)},
        {"relative path", dlopen(relative.c_str(), RTLD_NOW)},
    };
    std::filesystem::current_path("/");  // the relative path now leads nowhere
    for (const loaded &module : modules) {
        SCOPED_TRACE(module.how);
        ASSERT_NE(module.handle, nullptr) << dlerror();
        // What the README once proposed finds nothing: the plugin has no SONAME to be found by.
        const std::string name = std::filesystem::path(ZEPHLOG_TEST_SELF_NAMING_MODULE).filename();
        EXPECT_EQ(dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        const auto self = reinterpret_cast<self_function>(dlsym(module.handle, "zephlog_test_self"));
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(self(), module.handle);
        dll_set_zeph_log_inst(self());
        EXPECT_THROW(dll_zeph_log_error(0, 1, "never stored"), zephlog::expansion_error);
        dll_set_zeph_log_inst(nullptr);
    }
    std::filesystem::current_path(before);
    EXPECT_EQ(ZEPHLOG_THIS_MODULE(), nullptr);  // the program itself
    // The lookup keeps no reference: closing what the test opened unloads the plugins.
    for (const loaded &module : modules) {
        dlclose(module.handle);
    }
    EXPECT_EQ(dlopen(ZEPHLOG_TEST_SELF_NAMING_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(Exceptions, ReachTheCallerWithTheirTypes) {
    EXPECT_THROW(dll_zeph_log_error(0, 1, "%1% %%2%%", "a", "b"), boost::io::too_many_args);

    void *module = dlopen(ZEPHLOG_TEST_BAD_TEMPLATE_MODULE, RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    dll_set_zeph_log_inst(module);
    try {
        dll_zeph_log_error(0, 1, "never stored");
        ADD_FAILURE() << "the expansion did not fail";
    } catch (const zephlog::expansion_error &error) {
        EXPECT_EQ(error.code(), zephlog::expansion_error::e_outofmemory);
    }
    dll_set_zeph_log_inst(nullptr);
    dlclose(module);
}

}  // namespace
