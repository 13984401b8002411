#!/usr/bin/env bash
# Every test: the suite in a Release build, in the Release build with default options that users and packagers
# make, under ASan+UBSan, under TSan and in the 32-bit build under qemu-i386, the fuzzers briefly, the Debian
# packages installed and purged on this machine (as root), the demo's output, and the Windows build under Wine.
# Every build but the one with default options treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

echo "=== rooms"  # every #include of the command goes the way docs/development.md allows
bash scripts/check_rooms.sh

jobs=$(nproc)
run_suite() {  # name, ctest arguments..., then -- and cmake arguments
  local name=$1; shift
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do ctest_args+=("$1"); shift; done
  shift
  echo "=== $name"
  cmake -S . -B "build/$name" -G Ninja -DZEPHLOG_LOG_PATH="$PWD/build/$name/unused-LOGFILE.DAT" \
    -DZEPHLOG_WERROR=ON -DZEPHLOG_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

# Release (-O3) is what users and packagers build, and where the optimiser warns most.
run_suite normal -- -DCMAKE_BUILD_TYPE=Release -DZEPHLOG_BUILD_BENCH=ON  # the benchmark is built, not run

# Exactly what users and packagers build: Release with every option at its default (no -Werror, the installed
# log path, tests on since GoogleTest is installed), and its tests, none of which stores an entry there.
echo "=== release (default options)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

run_suite asan -- -DCMAKE_BUILD_TYPE=Debug -DZEPHLOG_SANITIZE=address,undefined -DZEPHLOG_BUILD_EXAMPLES=OFF
run_suite tsan -L thread -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHLOG_SANITIZE=thread \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DZEPHLOG_BUILD_TOOLS=OFF -DZEPHLOG_BUILD_EXAMPLES=OFF

# The 32-bit build: 32-bit time_t, pointers, size_t and va_list, as the 32-bit DLL's users have them. Every test
# runs under qemu-i386, which CTest puts in front of each command.
run_suite i386 -- -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEPHLOG_BUILD_EXAMPLES=OFF

echo "=== fuzz"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHLOG_WERROR=ON \
  -DZEPHLOG_FUZZ=ON -DZEPHLOG_SANITIZE=address,undefined -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DZEPHLOG_BUILD_TESTS=OFF -DZEPHLOG_BUILD_EXAMPLES=OFF >/dev/null  # the tools: fuzz_decode reads with them
cmake --build build/fuzz -j "$jobs"
for fuzzer in build/fuzz/fuzz/fuzz_*; do
  name=$(basename "$fuzzer")
  work=build/fuzz/corpus/$name && mkdir -p "$work"  # new inputs go here; the committed seeds stay as they are
  "$fuzzer" -max_total_time="${ZEPHLOG_FUZZ_SECONDS:-30}" -print_final_stats=0 -artifact_prefix=build/fuzz/ "$work" "fuzz/corpus/$name" 2>&1 | tail -n 1
done

echo "=== Debian packages"
bash scripts/package.sh build/package -DZEPHLOG_WERROR=ON
lintian --fail-on error build/package/*.deb  # three informational notes remain, see docs/packages.md
bash tests/package/run.sh build/package

echo "=== demo (the README's first command)"
bash scripts/demo.sh >build/demo-output.txt
bash tests/demo_output.sh build/demo-output.txt build/demo/demo-setup.log

bash scripts/test-windows.sh
