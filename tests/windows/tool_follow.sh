#!/usr/bin/env bash
# `zephlog follow` under Wine prints what another Windows process logs through zephlog.dll, across the end of the
# ring, and ends cleanly on Ctrl-C (Wine turns SIGINT into the console's Ctrl-C event).
#   tool_follow.sh LOG_PATH ZEPHLOG_EXE LOG_CHILD_EXE WINE...
set -euo pipefail
log_path=$1 zephlog=$2 child=$3
shift 3
wine=("$@")
work=$(mktemp -d)
follower=
cleanup() {
  if [ -n "$follower" ]; then kill "$follower" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A fresh log of 990 entries: the next 30 wrap round slot 999.
log_file=$("${wine[@]}" winepath -u "$log_path" | tr -d '\r')
mkdir -p "$(dirname "$log_file")"
rm -f "$log_file"
"${wine[@]}" "$child" log 1 990

wait_for_line() {  # the line, in at most 30 s
  for _ in $(seq 300); do
    grep -qxF "$1" "$work/out" && return 0
    sleep 0.1
  done
  echo "no line '$1' after 30 s; follow printed:"; cat "$work/out" "$work/err"; return 1
}

"${wine[@]}" "$zephlog" follow -o cat >"$work/out" 2>"$work/err" &
follower=$!
wait_for_line "child 1 entry 989"
"${wine[@]}" "$child" log 2 30
wait_for_line "child 2 entry 29"
kill -INT "$follower"
status=0
wait "$follower" || status=$?
follower=

{ for i in $(seq 980 989); do echo "child 1 entry $i"; done
  for i in $(seq 0 29); do echo "child 2 entry $i"; done; } >"$work/expected"
if ! cmp -s "$work/expected" "$work/out"; then
  echo "follow printed other lines than the last 10 and the 30 new ones:"; diff "$work/expected" "$work/out"; exit 1
fi
if [ -s "$work/err" ]; then echo "follow reported:"; cat "$work/err"; exit 1; fi
if [ "$status" -ne 0 ]; then echo "follow ended with status $status after Ctrl-C"; exit 1; fi
echo "follow printed the 40 entries in order and ended with status 0 on Ctrl-C"
