#!/usr/bin/env bash
# The demo's output, as scripts/test.sh catches it: it says first how long the set-up takes and where its output
# goes, holds none of the build's noise, and ends with the entries and the place of the command.
#   tests/demo_output.sh DEMO_OUTPUT SETUP_LOG
set -euo pipefail
output=$1 setup_log=$2
fail() { echo "demo output: $*" >&2; exit 1; }

head -n 2 "$output" | grep -q "about [0-9]* minutes" || fail "the first lines do not say how long it takes"
head -n 2 "$output" | grep -qF "$setup_log" || fail "the first lines do not name $setup_log"
! grep -qE '^\[[0-9]+/[0-9]+\]|^-- |^(Get|Setting up|Unpacking) |warning:' "$output" ||
  fail "build noise in the output: $(grep -E '^\[[0-9]+/[0-9]+\]|^-- |warning:' "$output" | head -n 3)"
grep -q "Linking CXX executable tools/zephlog" "$setup_log" || fail "$setup_log does not hold the build's output"
tail -n 4 "$output" | grep -q "CRITICAL  Unexpected files:" || fail "the output does not end with the entries"
tail -n 1 "$output" | grep -q "^The command is build/demo/tools/zephlog " || fail "the last line does not name the command"
echo "demo output: ok"
