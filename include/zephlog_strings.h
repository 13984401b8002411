/*
 * String tables for zephlog on platforms without resource files.
 *
 * A module (the program, or a shared library) defines its strings once, in one of its own source files:
 *
 *     #include <zephlog_strings.h>
 *     ZEPHLOG_STRING_TABLE(
 *         {ZEPHLOG_ID_PREFIX_TEMPLATE, "%1/%2/%3 %4:%5:%6%7 %8 %9: "},
 *         {ZEPHLOG_ID_AM_MARKER, "A"}, {ZEPHLOG_ID_PM_MARKER, "P"},
 *         {ZEPHLOG_ID_TYPE_LABEL_0, "INFO"}, {ZEPHLOG_ID_TYPE_LABEL_1, "WARNING"},
 *         {ZEPHLOG_ID_TYPE_LABEL_2, "ERROR"}, {ZEPHLOG_ID_TYPE_LABEL_3, "SEVERE"},
 *         {ZEPHLOG_ID_TYPE_LABEL_4, "CRITICAL"}, {ZEPHLOG_ID_TYPE_LABEL_5, "FATAL"})
 *
 * and names itself with dll_set_zeph_log_inst: the program passes NULL (or never calls it), a shared library
 * passes its own handle, which ZEPHLOG_THIS_MODULE() gives:
 *
 *     dll_set_zeph_log_inst(ZEPHLOG_THIS_MODULE());
 *
 * The table is found by its exported symbol, in that module only; a module without a table, or a table without
 * an id, gives empty strings.
 *
 * A program must export the symbol from its dynamic symbol table: the zephlog CMake package and zephlog.pc add
 * the link flag -Wl,--export-dynamic-symbol=zephlog_string_table for that.
 *
 * This header compiles as C and as C++. A resource compiler (RC_INVOKED) sees the string ids only, so that an .rc
 * file can name them:
 *
 *     #include <zephlog_strings.h>
 *     STRINGTABLE
 *     BEGIN
 *         ZEPHLOG_ID_PREFIX_TEMPLATE "%1/%2/%3 %4:%5:%6%7 %8 %9: "
 *         ...
 *     END
 */
#ifndef ZEPHLOG_STRINGS_H
#define ZEPHLOG_STRINGS_H

/* The ids of the nine strings: the prefix template, the two half-day markers, and the labels of types 0 to 5. */
#define ZEPHLOG_ID_PREFIX_TEMPLATE 42054
#define ZEPHLOG_ID_AM_MARKER 42055
#define ZEPHLOG_ID_PM_MARKER 42056
#define ZEPHLOG_ID_TYPE_LABEL_0 42057
#define ZEPHLOG_ID_TYPE_LABEL_1 42058
#define ZEPHLOG_ID_TYPE_LABEL_2 42059
#define ZEPHLOG_ID_TYPE_LABEL_3 42060
#define ZEPHLOG_ID_TYPE_LABEL_4 42061
#define ZEPHLOG_ID_TYPE_LABEL_5 42062

#ifndef RC_INVOKED

#ifdef __cplusplus
#  define ZEPHLOG_STRINGS_EXTERN extern "C"
#else
#  define ZEPHLOG_STRINGS_EXTERN
#endif

struct zephlog_string {
    unsigned id;      /* 0 ends the table */
    const char *text;
};

#define ZEPHLOG_STRING_TABLE_SYMBOL "zephlog_string_table"

#if defined(_WIN32)
/* On Windows the strings are the module's STRINGTABLE resource (an .rc file); the table in the source is unused. */
#  define ZEPHLOG_STRING_TABLE(...)
#else
#  define ZEPHLOG_STRING_TABLE(...)                                                                                    \
    ZEPHLOG_STRINGS_EXTERN __attribute__((visibility("default"), used))                                               \
    const struct zephlog_string zephlog_string_table[] = {__VA_ARGS__, {0, 0}};
#endif

/*
 * ZEPHLOG_THIS_MODULE(): the handle of the module whose code calls it, for dll_set_zeph_log_inst. It asks the
 * loader which module holds an address of the caller's own module, so it needs no file name and works for a
 * module loaded by any path, with or without an SONAME, whatever the current directory. It leaves the module's
 * reference count as it was. In the program itself it gives NULL, which stands for the program.
 *
 * POSIX: dladdr finds the module's file name as the loader knows it, and dlopen(RTLD_NOLOAD) its handle. dladdr is
 * a GNU extension in glibc: C sources define _GNU_SOURCE before their first #include (C++ compilers do so anyway).
 * Windows: GetModuleHandleExA with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS (this header then includes windows.h).
 */
#if defined(_WIN32)
#  include <windows.h>
static inline void *zephlog_this_module(void) {
    static const char inside_this_module = 0;
    HMODULE module = 0;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            &inside_this_module, &module)) {
        return 0;
    }
    return module == GetModuleHandleA(0) ? 0 : (void *)module;
}
#  define ZEPHLOG_THIS_MODULE() zephlog_this_module()
#elif defined(_GNU_SOURCE) || defined(__cplusplus)
#  include <dlfcn.h>
static inline void *zephlog_this_module(void) {
    /* Each module that includes this header has its own copy of the function and of this object (both static), so
     * the object's address lies in the calling module. */
    static const char inside_this_module = 0;
    Dl_info info;
    void *module;
    void *program;
    if (!dladdr(&inside_this_module, &info) || info.dli_fname == 0) return 0;
    module = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (module == 0) return 0;
    /* The caller's module stays loaded while its code runs: the reference this lookup took is given back. */
    dlclose(module);
    program = dlopen(0, RTLD_LAZY);
    if (program != 0) dlclose(program);
    return module == program ? 0 : module;
}
#  define ZEPHLOG_THIS_MODULE() zephlog_this_module()
#else
/* A C source without _GNU_SOURCE: using the macro stops the build with this name, which says what to do. */
#  define ZEPHLOG_THIS_MODULE() zephlog_THIS_MODULE_needs__GNU_SOURCE_defined_before_the_first_include
#endif

#endif /* RC_INVOKED */
#endif /* ZEPHLOG_STRINGS_H */
