/* Built against the installed libzephlog-dev with pkg-config: logs one entry per argument, type 2, number 42. */
#include <zephlog.h>
#include <zephlog_strings.h>

#if ZEPHLOG_VERSION_MAJOR < 1
#error "zephlog_version.h is missing or wrong"
#endif

ZEPHLOG_STRING_TABLE({ZEPHLOG_ID_PREFIX_TEMPLATE, "%8 %9: "}, {ZEPHLOG_ID_TYPE_LABEL_2, "WARNING"})

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) dll_zeph_log_error(2, 42, "%s", argv[i]);
    return 0;
}
