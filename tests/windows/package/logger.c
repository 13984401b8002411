/* Logs one entry through zephlog.dll: "package test TOKEN", as a user's program does. */
#include <zephlog.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    dll_zeph_log_error(1, 4300, "package test %1%", argv[1]);
    return 0;
}
