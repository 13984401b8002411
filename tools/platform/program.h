// Programs the command starts for the records it reads (follow --exec): started without a shell, so that nothing
// in a record or an argument is ever read as shell syntax. posix/ and win/ implement it.
//
// A program runs apart from the command and with it: in a process group of its own on POSIX (a terminal's Ctrl-C
// reaches the command, which then ends the program), in a job object on Windows, so that ending it ends whatever
// it started too; and it does not outlive the command: on Linux it is killed when the command dies
// (PR_SET_PDEATHSIG, also after a kill -9 of the command), on Windows when the command's handle on the job closes.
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

// The file that running `name` starts: a name with a directory part as it stands, else the first match in the
// directories of PATH (on Windows, as the system searches, ".exe" added when the name has no extension). Throws
// std::runtime_error saying why no program can be started under that name: none found, not executable, a
// directory.
std::string find_program(const std::string &name);

class running_program {
public:
    // Starts `command` (its first word found as find_program() finds it), with this process's environment and
    // `environment` added to it (replacing variables of the same name), standard input from the null device,
    // standard output and error shared with this process. Throws std::runtime_error saying why the program could
    // not be started.
    running_program(const std::vector<std::string> &command, const environment_additions &environment);
    // Ends the program (as end() without a grace) when it still runs.
    ~running_program();
    running_program(const running_program &) = delete;
    running_program &operator=(const running_program &) = delete;

    // Waits up to `span` for the program to end; nothing while it still runs. Once it ended, gives that end again.
    std::optional<program_end> wait(std::chrono::milliseconds span);

    // Ends the program and every process it started that is still in its group (job): asks them to end (SIGTERM),
    // and kills them (SIGKILL) if the program still runs after `grace`. On Windows they are terminated at once.
    // Returns how the program ended (by itself, when it did before).
    program_end end(std::chrono::milliseconds grace);

private:
    struct process;
    std::unique_ptr<process> process_;
};

}  // namespace zephlog::platform
