#!/usr/bin/env bash
# zephlog.exe on a console: Wine gives a program a console when its output is a terminal (here script(1)'s), and
# the command writes wide text to it, which reaches the terminal as UTF-8 whatever the console's code page. The
# byte 0xE9 of cp1252 must arrive as "é", and the escape sequence in the same line must stay shown as \x1b.
#   tool_console.sh GOLDEN_LOG ZEPHLOG_EXE WINE...
set -uo pipefail
golden=$1 zephlog=$2
shift 2
printf -v command '%q ' "$@" "$zephlog" show --no-pager --encoding cp1252 --color never -o cat "$golden"
shown=$(script -qec "$command" /dev/null </dev/null | tr -d '\r')
case $shown in
  *'café \x1b[31m'*) echo "the console shows: $(grep -a café <<<"$shown")" ;;
  *) echo "expected 'café \\x1b[31m' on the console; it shows:"; printf '%s\n' "$shown" | od -c | head -20; exit 1 ;;
esac
