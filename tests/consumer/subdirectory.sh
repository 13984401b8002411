#!/usr/bin/env bash
# Builds a project that takes zephlog in with add_subdirectory, and checks what it gets: a working library, none of
# zephlog's warning flags on its own targets (even with ZEPHLOG_WERROR=ON), and an install step that installs its
# program and nothing of zephlog's. Arguments: zephlog's source, a scratch directory.
# A cross build sets CONSUMER_TOOLCHAIN and CONSUMER_EMULATOR, as for run.sh.
set -euo pipefail
zephlog_source=$1 scratch=$2
toolchain=(${CONSUMER_TOOLCHAIN:+-DCMAKE_TOOLCHAIN_FILE="$CONSUMER_TOOLCHAIN"})
read -r -a emulator <<<"${CONSUMER_EMULATOR:-}"
rm -rf "$scratch" && mkdir -p "$scratch"
fail() { echo "subdirectory consumer: $*"; exit 1; }

cmake -S "$zephlog_source/tests/consumer/subdirectory" -B "$scratch/build" -G Ninja "${toolchain[@]}" \
  -DZEPHLOG_SOURCE_DIR="$zephlog_source" -DZEPHLOG_WERROR=ON >/dev/null
cmake --build "$scratch/build" >/dev/null

status=0
output=$("${emulator[@]}" "$scratch/build/consumer_c" 2>&1) || status=$?
[ "$status" -eq 255 ] && grep -q "consumer 00007 C-FATAL  | written from C" <<<"$output" ||
  fail "consumer_c: status $status, output '$output'"

consumer_command=$(grep '"command".*consumer\.c' "$scratch/build/compile_commands.json")
library_command=$(grep '"command".*api/entry\.cpp' "$scratch/build/compile_commands.json")
grep -q -- "-Werror" <<<"$library_command" || fail "zephlog's own sources lost their warning flags"
! grep -q -- "-W" <<<"$consumer_command" || fail "zephlog's warning flags reached the consumer: $consumer_command"

cmake --install "$scratch/build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . ! -type d | sort)
[ "$installed" = "./bin/consumer_c" ] || fail "installed besides bin/consumer_c: $installed"
echo "subdirectory consumer: ok"
