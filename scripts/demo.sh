#!/usr/bin/env bash
# The demo: installs the Debian packages the build needs (scripts/deps.sh build, as root, when any is missing),
# builds the library, the command and the example into build/demo, logs entries from the example application into
# build/demo/LOGFILE.DAT and shows them with the command. Nothing is installed outside build/demo but those
# packages. The set-up's output (apt, CMake, the compiler) goes to build/demo/demo-setup.log, so that the demo's
# own output ends with the entries.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/demo
log_file=$PWD/$build/LOGFILE.DAT
setup_log=$build/demo-setup.log
mkdir -p "$build"
: >"$setup_log"

# Runs one step of the set-up with its output in the set-up log; on failure shows the end of it and stops.
quietly() {
  if ! "$@" >>"$setup_log" 2>&1; then
    tail -n 30 "$setup_log" >&2
    echo "demo: '$*' failed; its whole output is in $setup_log" >&2
    exit 1
  fi
}

echo "Setting up: the build's Debian packages, then a build into $build (about 3 minutes on 2 quiet cores, up to"
echo "15 on a busy machine); the output of both goes to $setup_log."
quietly bash scripts/deps.sh build
quietly cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHLOG_BUILD_TESTS=OFF \
  -DZEPHLOG_LOG_PATH="$log_file"
quietly cmake --build "$build" -j "$(nproc)"
zephlog=$build/tools/zephlog
# The example names its types itself; the reader is told the same names.
export ZEPHLOG_LABELS=INFO,NOTICE,WARNING,ERROR,CRITICAL,FATAL

rm -f "$log_file"  # a fresh ring, so that the demo shows one run
if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
step() { printf '\n%s$ %s%s\n' "$bold" "$*" "$plain"; }

step "$build/examples/zephlog_example"
"$build/examples/zephlog_example"

step zephlog show
"$zephlog" show

step zephlog show -o json -n 2
"$zephlog" show -o json -n 2

step 'zephlog log 2 7 "Disk %1% is %2% full" /dev/sda 97%'  # shown as typed, quotes included
"$zephlog" log 2 7 "Disk %1% is %2% full" /dev/sda 97%
"$zephlog" show -r -n 1

step zephlog verify
"$zephlog" verify

step "$build/examples/zephlog_example --fatal   # the box text goes to standard error, the entry is not stored"
status=0
"$build/examples/zephlog_example" --fatal || status=$?
echo "exit status $status"
step "zephlog show -n 1   # the newest entry is still the last one before the fatal entry"
"$zephlog" show -n 1

printf '\nThe command is %s (export PATH=$PWD/%s/tools:$PATH), the log file %s.\n' "$zephlog" "$build" \
  "$build/LOGFILE.DAT"
