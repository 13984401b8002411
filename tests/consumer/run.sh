#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds programs against it as a user would: with the CMake
# package and with pkg-config. Arguments: the build tree, the source of the consumer, a scratch directory.
# A cross build sets CONSUMER_TOOLCHAIN (its toolchain file), CONSUMER_CC (compiler and flags for the pkg-config
# build) and CONSUMER_EMULATOR.
set -euo pipefail
build=$1 source=$2 scratch=$3
toolchain=(${CONSUMER_TOOLCHAIN:+-DCMAKE_TOOLCHAIN_FILE="$CONSUMER_TOOLCHAIN"})
read -r -a cc <<<"${CONSUMER_CC:-cc}"
read -r -a emulator <<<"${CONSUMER_EMULATOR:-}"
rm -rf "$scratch" && mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The forwarder's unit starts the command where this install put it, not where the build was configured to go.
unit=$prefix/lib/systemd/system/zephlog-forward.service
if [ -e "$prefix/bin/zephlog" ] && ! grep -q "^ExecStart=$prefix/bin/zephlog " "$unit"; then
  echo "$unit does not start $prefix/bin/zephlog:"; grep ExecStart "$unit"; exit 1
fi

expect_fatal() {  # program, expected text in its box
  local status=0 output
  output=$("${emulator[@]}" "$1" 2>&1) || status=$?
  [ "$status" -eq 255 ] || { echo "$1: status $status, expected 255"; exit 1; }
  grep -q "$2" <<<"$output" || { echo "$1: box text '$output' lacks '$2'"; exit 1; }
}

# The library reads a program's prefix strings through its exported table: without it the entries would have empty
# prefixes, silently. Every program built here must export it; one linked without the package's flag must not.
exports_table() { nm -D --defined-only "$1" | grep -qw zephlog_string_table; }
expect_table() {
  exports_table "$1" || { echo "$1: zephlog_string_table is not exported (nm -D $1 | grep zephlog_string_table)"; exit 1; }
}

cmake -S "$source" -B "$scratch/cmake" -G Ninja "${toolchain[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$prefix/lib" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
expect_table "$scratch/cmake/consumer_c"
expect_table "$scratch/cmake/consumer_cpp"
expect_fatal "$scratch/cmake/consumer_c" "consumer 00007 C-FATAL  | written from C"
"${emulator[@]}" "$scratch/cmake/consumer_cpp"

libdir=$(dirname "$(find "$prefix" -name zephlog.pc)")/..
export PKG_CONFIG_PATH=$libdir/pkgconfig
"${cc[@]}" -o "$scratch/pkgconfig_c" "$source/consumer.c" $(pkg-config --cflags --libs zephlog) -Wl,-rpath,"$libdir"
expect_table "$scratch/pkgconfig_c"
expect_fatal "$scratch/pkgconfig_c" "consumer 00007 C-FATAL  | written from C"

# The check catches the mistake it is there for: the same program linked by hand, without the flag.
"${cc[@]}" -o "$scratch/forgot_flag_c" "$source/consumer.c" $(pkg-config --cflags zephlog) -L"$libdir" -lzephlog \
  -Wl,-rpath,"$libdir"
! exports_table "$scratch/forgot_flag_c" || { echo "forgot_flag_c exports its table without the flag"; exit 1; }
# The installed programs find the installed library from where they are, with nothing in their environment, also
# once the whole prefix has moved.
moved=$scratch/moved
mv "$prefix" "$moved"
version=$(env -i "${emulator[@]}" "$moved/bin/zephlog" --version) || { echo "moved zephlog --version failed"; exit 1; }
[[ $version == "zephlog "* ]] || { echo "moved zephlog --version gave: $version"; exit 1; }
example=$moved/libexec/zephlog/zephlog_example
if [ -e "$example" ]; then
  env -i ZEPHLOG_LOG_FILE="$scratch/LOGFILE.DAT" "${emulator[@]}" "$example" >/dev/null
  env -i ZEPHLOG_LOG_FILE="$scratch/LOGFILE.DAT" "${emulator[@]}" "$moved/bin/zephlog" verify | grep -q ": ok, " ||
    { echo "the moved example's entries were not stored"; exit 1; }
fi
mv "$moved" "$prefix"
echo "consumer: ok"
