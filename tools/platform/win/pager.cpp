// The pager on Windows: only one the user names (ZEPHLOG_PAGER, PAGER), run by the command interpreter; Windows
// has no pager that reads escapes the way less does, so the command asks for none by default.
#include "platform/tool_services.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>

namespace zephlog::platform {
namespace {

std::FILE *pager_pipe = nullptr;
std::streambuf *console_output = nullptr;  // what std::cout wrote to before the pager

// std::cout into the pager's pipe: standard output may be routed to the console apart from its descriptor.
class pipe_buffer : public std::streambuf {
public:
    explicit pipe_buffer(std::FILE *pipe) : pipe_(pipe) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return std::fputc(c, pipe_) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char *text, std::streamsize count) override {
        return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<std::size_t>(count), pipe_));
    }
    int sync() override { return std::fflush(pipe_) == 0 ? 0 : -1; }

private:
    std::FILE *pipe_;
};

}  // namespace

bool runs_with_borrowed_rights() { return false; }  // no sudo; an elevated console is its user's own

int terminal_rows() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

bool start_pager(const std::string &command, const std::vector<pager_default> &defaults) {
    if (command.empty()) return false;
    for (const pager_default &variable : defaults) {
        if (variable.forced || std::getenv(variable.name.c_str()) == nullptr) _putenv_s(variable.name.c_str(), variable.value.c_str());
    }
    std::cout.flush();
    std::fflush(stdout);
    pager_pipe = _popen(command.c_str(), "wb");
    if (pager_pipe == nullptr) return false;
    static pipe_buffer to_pager(pager_pipe);
    console_output = std::cout.rdbuf(&to_pager);
    return true;
}

void finish_pager() {
    if (pager_pipe == nullptr) return;
    std::cout.flush();
    std::cout.rdbuf(console_output);
    _pclose(pager_pipe);  // closes the pipe, so that the pager sees the end of its input, and waits for it
    pager_pipe = nullptr;
}

}  // namespace zephlog::platform
