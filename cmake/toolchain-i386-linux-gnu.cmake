# 32-bit x86 Linux: the 32-bit time_t, pointers, size_t and va_list that the 32-bit DLL's users have, built with
# Debian's multilib compilers (g++-multilib) and run with qemu-i386 (qemu-user), also where the kernel runs no
# 32-bit program itself. CTest starts each test through the emulator; tests that start programs of their own get
# it as ZEPHLOG_TEST_EMULATOR.
#   cmake -S . -B build/i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-i386)  # Debian package qemu-user

# The header-only packages of the build machine (Boost, CLI11, nlohmann-json) serve both word sizes; GoogleTest
# is built from its Debian sources (cmake/googletest-source.cmake).

# pkg-config (PCRE2 for the command's --grep) must give the 32-bit libraries (Debian's libpcre2-dev:i386), not
# the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
