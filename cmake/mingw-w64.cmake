# Shared part of the mingw-w64 toolchain files: Debian's cross compilers (posix thread variant), windres, and
# Boost's headers from the build machine without the rest of its /usr/include.
#
# Set zephlog_mingw_triple before including this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${zephlog_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zephlog_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${zephlog_mingw_triple}-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${zephlog_mingw_triple})  # after any the user gives
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The header-only libraries come from the build machine: Boost.Format for the library, CLI11 and nlohmann/json for
# the zephlog command. /usr/include itself must not become an include directory (its C library headers would shadow
# mingw's), so a directory holding only links to those libraries' own directories stands in for it; the tools make
# interface targets of it (tools/CMakeLists.txt).
set(ZEPHLOG_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(library boost CLI nlohmann)
  if(NOT EXISTS ${ZEPHLOG_HOST_HEADERS}/${library} AND EXISTS /usr/include/${library})
    file(MAKE_DIRECTORY ${ZEPHLOG_HOST_HEADERS})
    file(CREATE_LINK /usr/include/${library} ${ZEPHLOG_HOST_HEADERS}/${library} SYMBOLIC)
  endif()
endforeach()
set(Boost_INCLUDE_DIR ${ZEPHLOG_HOST_HEADERS} CACHE PATH "Boost headers for the Windows build")
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)
