#include "platform/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

running_program::running_program(const std::vector<std::string> &command, const environment_additions &environment)
    : process_(std::make_unique<process>()) {
    if (command.empty()) throw std::runtime_error("no program to run");
    std::vector<std::string> arguments = command;
    std::vector<std::string> variables = environment_with(environment);
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = pointers(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawnp looks the program up in the PATH of this process, as execvp does.
    const int error = posix_spawnp(&process_->pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot run " + command.front() + ": " + std::strerror(error));
}

running_program::~running_program() {
    while (!wait(std::chrono::hours(1))) {
    }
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

}  // namespace zephlog::platform
