/* A plugin that names itself with ZEPHLOG_THIS_MODULE(). Its template fails the expansion, so a call that reads
 * its strings throws, while one that reads the program's does not. Built as a CMake MODULE: no SONAME. */
#define _GNU_SOURCE /* ZEPHLOG_THIS_MODULE uses dladdr */
#include <zephlog_strings.h>

ZEPHLOG_STRING_TABLE({ZEPHLOG_ID_PREFIX_TEMPLATE, "%10 beyond the fields"})

#if defined(_WIN32)
#  define PLUGIN_API __declspec(dllexport)
#else
#  define PLUGIN_API __attribute__((visibility("default")))
#endif

PLUGIN_API void *zephlog_test_self(void) { return ZEPHLOG_THIS_MODULE(); }
