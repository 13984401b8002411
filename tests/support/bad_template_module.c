/* A module whose prefix template reads past the nine inserts: every call fails its expansion. */
#include <zephlog_strings.h>

ZEPHLOG_STRING_TABLE({ZEPHLOG_ID_PREFIX_TEMPLATE, "%10 beyond the fields"})
