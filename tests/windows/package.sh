#!/usr/bin/env bash
# The Windows ZIP package as a developer takes it: made with CPack from this build, unpacked, a C program built
# against it with find_package(zephlog) and the same toolchain file, then under Wine the program logs an entry
# through the package's zephlog.dll and the package's zephlog.exe shows it.
#   package.sh BUILD_DIR SOURCE_DIR WORK_DIR TOOLCHAIN_FILE OBJDUMP WINE...
set -euo pipefail
build=$1 source=$2 work=$3 toolchain=$4 objdump=$5
shift 5
wine=("$@")
rm -rf "$work" && mkdir -p "$work"

cpack -G ZIP -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log"
zip=$(ls "$work"/package/zephlog-*.zip)
"$(dirname "$0")/package_contents.sh" "$objdump" pei-x86-64 "$zip"
(cd "$work" && cmake -E tar xf "$zip")
root=$(ls -d "$work"/zephlog-*/)

cmake -S "$source/tests/windows/package" -B "$work/consumer" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -Dzephlog_DIR="$root/lib/cmake/zephlog" >"$work/configure.log"
cmake --build "$work/consumer" >"$work/build.log"

# Windows finds zephlog.dll through PATH, as in the package's bin directory after an install.
export WINEPATH="Z:${root//\//\\}bin"
token=$RANDOM$RANDOM
"${wine[@]}" "$work/consumer/logger.exe" "$token"
shown=$("${wine[@]}" "$root/bin/zephlog.exe" show -n 1 -o cat)
if [ "$shown" != "package test $token" ]; then
  echo "zephlog.exe show -n 1 -o cat gives '$shown', expected 'package test $token'"; exit 1
fi
echo "built against the unpacked package; its zephlog.exe shows what the program logged through its zephlog.dll"
