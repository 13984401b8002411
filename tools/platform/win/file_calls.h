// The system calls with which the command writes its own files whole (the cursor file, a snapshot: write_new_file
// and rename_file), as a table, as posix/file_calls.h has them. A test fails the N-th write or rename, and every one
// after it as a full disk does, with the error it chooses, and checks that the old file stays whole and no
// temporary one is left. Tests change entries of file_calls() and put the system's back with real_file_calls(); the
// command itself never changes them.
#pragma once

#include <windows.h>

namespace zephlog::platform {

struct win_file_calls {
    BOOL(WINAPI *write_file)(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
    BOOL(WINAPI *move_file)(LPCSTR from, LPCSTR to, DWORD flags);
};

// The table the command's file writes go through: the system's own until a test changes it.
win_file_calls &file_calls();

// The system's own calls.
const win_file_calls &real_file_calls();

}  // namespace zephlog::platform
