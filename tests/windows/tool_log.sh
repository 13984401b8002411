#!/usr/bin/env bash
# `zephlog log` under Wine stores its entries through zephlog.dll, in the DLL's own file (the command's default
# FILE), and a fatal entry ends it with status 255 as it ends any program.
#   tool_log.sh LOG_PATH ZEPHLOG_EXE WINE...
set -uo pipefail
log_path=$1 zephlog=$2
shift 2
wine=("$@")
failures=0
fail() { echo "$*"; failures=$((failures + 1)); }
expect() {  # STATUS ARGS...: runs zephlog.exe (standard error into $said) and checks its exit status
  local want=$1 status
  shift
  said=$("${wine[@]}" "$zephlog" "$@" 2>&1 >/dev/null </dev/null)
  status=$?
  [ "$status" -eq "$want" ] || fail "zephlog $*: status $status, expected $want; it said: $said"
}

log_file=$("${wine[@]}" winepath -u "$log_path" | tr -d '\r')
# Without the log's directory the command says so and stores nothing, instead of the DLL's fatal exit.
rm -rf "$(dirname "$log_file")"
expect 1 log 2 4200 'no directory'
case $said in
  *"cannot log to $log_path: cannot reach the directory"*) ;;
  *) fail "a missing directory is reported as: $said" ;;
esac
mkdir -p "$(dirname "$log_file")"

expect 0 log 2 4201 'Job %1% failed after %2% tries' backup 3
expect 0 log -m warning 4202 'Disk 95% full'
printf 'first line\nsecond line\n' | "${wine[@]}" "$zephlog" log notice 4203 || fail "log from standard input failed"
expect 2 log 2 4204 'Target %d is full' 7   # the shell hands over strings only
expect 255 log 5 4205 'Configuration %1% is unreadable' 'C:\app.conf'
case $said in
  *'FATAL    : Configuration C:\app.conf is unreadable'*) ;;
  *) fail "the fatal entry's box text is missing: $said" ;;
esac

expected='00:00 04201 2 WARNING   Job backup failed after 3 tries
00:00 04202 2 WARNING   Disk 95% full
00:00 04203 1 NOTICE    first line
00:00 04203 1 NOTICE    second line'
# The date and time vary: the text from the minutes' field on is compared.
shown=$("${wine[@]}" "$zephlog" show --color never | cut -c15- | sed 's/^[0-9][0-9]:[0-9][0-9]/00:00/')
[ "$shown" = "$expected" ] || fail "show gives:
$shown
expected:
$expected"
[ -f "$log_file" ] || fail "no log file at $log_file"

[ "$failures" -eq 0 ] || exit 1
echo "log stored 4 entries through zephlog.dll, refused a printf conversion, and ended with 255 on type 5"
