#include "platform/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace zephlog::platform {

std::string program_end::describe() const {
    if (signal == 0) return "exited with status " + std::to_string(status);
    return "was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

struct running_program::process {
    pid_t pid = -1;
    std::optional<program_end> end;
};

namespace {

// Why the file at `path` cannot be started as a program: 0 when it can (a file this process may execute).
int unstartable(const std::string &path) {
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
    return 0;
}

// This process's environment with `additions` put in, each replacing a variable of its name.
std::vector<std::string> environment_with(const environment_additions &additions) {
    std::vector<std::string> variables;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto &[added, value] : additions) replaced = replaced || added == name;
        if (!replaced) variables.push_back(text);
    }
    for (const auto &[name, value] : additions) variables.push_back(name + "=" + value);
    return variables;
}

std::vector<char *> pointers(std::vector<std::string> &words) {
    std::vector<char *> list;
    for (std::string &word : words) list.push_back(word.data());
    list.push_back(nullptr);
    return list;
}

// In the child between fork and exec, where only async-signal-safe calls may be made: a process group of its
// own, killed when `parent` dies, the signal state of a fresh process, standard input from `null_input`. An exec
// that fails writes its errno to `report`.
[[noreturn]] void become_program(pid_t parent, int null_input, int report, const char *path, char *const argv[],
                                 char *const envp[]) {
    setpgid(0, 0);
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the line above: nothing to run for
#else
    (void)parent;
#endif
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction fresh{};
    fresh.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &fresh, nullptr);  // a pager's reader ignores it; a program expects it
    dup2(null_input, 0);
    execve(path, argv, envp);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(report, &error, sizeof error);
    _exit(127);
}

}  // namespace

std::string find_program(const std::string &name) {
    if (name.empty()) throw std::runtime_error("cannot run a program without a name");
    int error = ENOENT;
    if (name.find('/') != std::string::npos) {
        error = unstartable(name);
        if (error == 0) return name;
    } else {
        // As execvp searches: each directory of PATH in turn, an empty one meaning the current directory.
        const char *variable = std::getenv("PATH");
        const std::string path = variable != nullptr ? variable : "/bin:/usr/bin";
        for (std::size_t start = 0; start <= path.size();) {
            const std::size_t colon = std::min(path.find(':', start), path.size());
            const std::string directory = path.substr(start, colon - start);
            const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
            const int found = unstartable(candidate);
            if (found == 0) return candidate;
            if (found != ENOENT && found != ENOTDIR) error = found;  // kept, in case no later one fits
            start = colon + 1;
        }
        if (error == ENOENT) throw std::runtime_error("cannot run " + name + ": not found in PATH (" + path + ")");
    }
    throw std::runtime_error("cannot run " + name + ": " + std::strerror(error));
}

running_program::running_program(const std::vector<std::string> &command, const environment_additions &environment)
    : process_(std::make_unique<process>()) {
    if (command.empty()) throw std::runtime_error("no program to run");
    const std::string path = find_program(command.front());
    std::vector<std::string> arguments = command;
    std::vector<std::string> variables = environment_with(environment);
    const std::vector<char *> argv = pointers(arguments);
    const std::vector<char *> envp = pointers(variables);
    const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2];
    if (null_input < 0 || pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        if (null_input >= 0) close(null_input);
        throw std::runtime_error("cannot run " + command.front() + ": " + std::strerror(error));
    }
    const pid_t parent = getpid();
    process_->pid = fork();
    if (process_->pid == 0) become_program(parent, null_input, report[1], path.c_str(), argv.data(), envp.data());
    const int fork_error = errno;
    close(null_input);
    close(report[1]);
    int exec_error = 0;
    ssize_t got = -1;
    while (process_->pid > 0 && (got = read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (process_->pid < 0) throw std::runtime_error("cannot run " + command.front() + ": " + std::strerror(fork_error));
    // Also here, so that the group exists before end() may signal it, whichever of the two runs first.
    setpgid(process_->pid, process_->pid);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        wait(std::chrono::hours(1));
        throw std::runtime_error("cannot run " + command.front() + ": " + std::strerror(exec_error));
    }
}

running_program::~running_program() {
    if (!process_->end) end(std::chrono::milliseconds(0));
}

std::optional<program_end> running_program::wait(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (!process_->end) {
        int status = 0;
        const pid_t ended = waitpid(process_->pid, &status, WNOHANG);
        if (ended == process_->pid) {
            process_->end = WIFSIGNALED(status) ? program_end{128 + WTERMSIG(status), WTERMSIG(status)}
                                                : program_end{WEXITSTATUS(status), 0};
        } else if (ended < 0 && errno != EINTR) {
            process_->end = program_end{127, 0};  // not our child any more: nothing to wait for
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return process_->end;
}

program_end running_program::end(std::chrono::milliseconds grace) {
    if (process_->end) return *process_->end;
    // The program is not reaped until its group is killed: while it is a zombie its process id cannot be given to
    // another process, so the group's id still names its own group.
    const pid_t group = process_->pid;
    kill(-group, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        siginfo_t info{};
        const int looked = waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((looked == 0 && info.si_pid != 0) || (looked < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-group, SIGKILL);
    return *wait(std::chrono::hours(24));
}

}  // namespace zephlog::platform
