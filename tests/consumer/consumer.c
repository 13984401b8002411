/* A C program using the installed library: its own string table, then a fatal entry whose box shows the prefix. */
#include <zephlog.h>
#include <zephlog_strings.h>

ZEPHLOG_STRING_TABLE({ZEPHLOG_ID_PREFIX_TEMPLATE, "consumer %8 %9| "}, {ZEPHLOG_ID_TYPE_LABEL_5, "C-FATAL"})

int main(void) {
    dll_zeph_log_error(ZEPHLOG_TYPE_FATAL, 7, "written from C");
    return 0;
}
