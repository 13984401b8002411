// Programs the command starts for the records it reads (follow --exec): started without a shell, so that nothing
// in a record or an argument is ever read as shell syntax. posix/ and win/ implement it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephlog::platform {

// How a program ended: its exit status, or on POSIX the signal that killed it.
struct program_end {
    int status = 0;
    int signal = 0;  // 0 when it exited by itself

    bool success() const { return status == 0 && signal == 0; }
    std::string describe() const;  // "exited with status 3", "was killed by signal 9 (Killed)"
};

using environment_additions = std::vector<std::pair<std::string, std::string>>;

class running_program {
public:
    // Starts `command` (its first word looked up in PATH as a shell would, without a shell), with this process's
    // environment and `environment` added to it (replacing variables of the same name), standard input from the
    // null device, standard output and error shared with this process. Throws std::runtime_error saying why the
    // program could not be started.
    running_program(const std::vector<std::string> &command, const environment_additions &environment);
    // Waits for the program when it still runs.
    ~running_program();
    running_program(const running_program &) = delete;
    running_program &operator=(const running_program &) = delete;

    // Waits up to `span` for the program to end; nothing while it still runs. Once it ended, gives that end again.
    std::optional<program_end> wait(std::chrono::milliseconds span);

private:
    struct process;
    std::unique_ptr<process> process_;
};

}  // namespace zephlog::platform
