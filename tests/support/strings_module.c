/* A shared library with its own string table, written in C: the table macro must work there too. */
#include <zephlog_strings.h>

ZEPHLOG_STRING_TABLE(
    {ZEPHLOG_ID_PREFIX_TEMPLATE, "module %8 %9: "},
    {ZEPHLOG_ID_AM_MARKER, "a"}, {ZEPHLOG_ID_PM_MARKER, "p"},
    {ZEPHLOG_ID_TYPE_LABEL_0, "M-INFO"}, {ZEPHLOG_ID_TYPE_LABEL_1, "M-WARN"},
    {ZEPHLOG_ID_TYPE_LABEL_2, "M-ERROR"}, {ZEPHLOG_ID_TYPE_LABEL_3, "M-SEVERE"},
    {ZEPHLOG_ID_TYPE_LABEL_4, "M-CRIT"}, {ZEPHLOG_ID_TYPE_LABEL_5, "M-FATAL"},
    {1, "a text of exactly 24 chrs"})
