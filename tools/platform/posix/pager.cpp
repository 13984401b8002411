// The pager on POSIX systems: a child process reading standard output through a pipe.
#include "platform/tool_services.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace zephlog::platform {
namespace {

pid_t pager_child = -1;

// The words of `command`, split at spaces and tabs: git's way for a pager command without shell characters.
std::vector<std::string> words_of(const std::string &command) {
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// In the child: the pipe as standard input, the defaults in the environment, then the pager. On failure it
// writes errno to `report` (closed on exec otherwise) for the parent to read.
[[noreturn]] void run_pager(int input, int report, const std::vector<std::string> &words,
                            const std::vector<pager_default> &defaults) {
    dup2(input, STDIN_FILENO);
    close(input);
    for (const pager_default &variable : defaults) setenv(variable.name.c_str(), variable.value.c_str(), variable.forced ? 1 : 0);
    std::vector<char *> argv;
    for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t told = write(report, &error, sizeof error);
    _exit(127);
}

}  // namespace

bool runs_with_borrowed_rights() {
    // sudo and pkexec tell the user they run for in these; a setuid program shows it in its user ids.
    return std::getenv("SUDO_UID") != nullptr || std::getenv("PKEXEC_UID") != nullptr || getuid() != geteuid() ||
           getgid() != getegid();
}

int terminal_rows() {
    winsize size{};
    if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
}

bool start_pager(const std::string &command, const std::vector<pager_default> &defaults) {
    const std::vector<std::string> words = words_of(command);
    int data[2], report[2];
    if (words.empty() || pipe2(data, O_CLOEXEC) != 0) return false;
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(data[0]);
        close(data[1]);
        return false;
    }
    std::cout.flush();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(data[1]);
        close(report[0]);
        run_pager(data[0], report[1], words, defaults);
    }
    close(data[0]);
    close(report[1]);
    int error = 0;
    const bool failed = child < 0 || read(report[0], &error, sizeof error) > 0;  // 0 bytes: the exec went through
    close(report[0]);
    if (failed) {
        close(data[1]);
        if (child > 0) waitpid(child, nullptr, 0);
        return false;
    }
    // A pager quit before the end (q in less) closes the pipe: the writes then fail instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    dup2(data[1], STDOUT_FILENO);
    close(data[1]);
    pager_child = child;
    return true;
}

void finish_pager() {
    if (pager_child < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    close(STDOUT_FILENO);  // the pager sees the end of its input
    while (waitpid(pager_child, nullptr, 0) < 0 && errno == EINTR) {
    }
    pager_child = -1;
}

}  // namespace zephlog::platform
