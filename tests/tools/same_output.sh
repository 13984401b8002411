#!/usr/bin/env bash
# The command's output on the golden and damaged files, byte for byte: standard output, standard error and exit
# status of each case below, against tests/golden/command-output.txt. Linux and Windows (under Wine) check the
# same file, so both give the same bytes. Every case runs in tests/data with the same time zone. A file with bytes
# beyond ASCII is read with a named encoding: without one, Linux takes UTF-8 and Windows its ANSI code page.
#   same_output.sh [--update] COMMAND...   (the command after an emulator, if any)
# --update writes the file from this command's output instead (only from the Linux build).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
expected=$here/../golden/command-output.txt
update=no
if [ "${1:-}" = --update ]; then update=yes; shift; fi
command=("$@")

# A zone with an offset and summer time rules, which both runtimes read the same way.
export TZ='CET-1CEST,M3.5.0,M10.5.0/3'
unset ZEPHLOG_LABELS ZEPHLOG_CATALOG NO_COLOR
# The golden output is the one without a number catalog, which the machine's default one would add.
if [ -e /etc/zephlog/catalog ]; then
  echo "same_output: /etc/zephlog/catalog exists and adds the application to the output; move it away to compare"
  exit 1
fi

cases=(
  'show golden.log --encoding utf-8'
  'show -o json golden.log --encoding utf-8'
  'show --encoding cp1252 golden.log'
  'show -o json --encoding cp1252 golden.log'
  'show -o short-iso --utc -r golden.log --encoding latin1'
  'show golden-3-entries.dat'
  'show -o json golden-3-entries.dat'
  'show -o cat golden.log -t 2'
  'show -e 17,500 -o json golden.log'
  'show -o cat golden.log --grep café --encoding cp1252'
  'stats golden-3-entries.dat'
  'stats golden.log --encoding utf-8'
  'stats -o json golden.log --encoding utf-8'
  'verify golden.log'
  'verify golden-3-entries.dat'
  'verify damaged-header.dat'
  'show damaged-header.dat'
  'verify damaged-records.dat'
  'show -o json damaged-records.dat --encoding utf-8'
  'verify damaged-short.dat'
  'show damaged-short.dat'
  'verify damaged-size.dat'
  'show no-such-file.dat'
  'show .'
  'show --encoding no-such-code-page golden.log'
  'show --priority nothing golden.log'
)

actual=$(mktemp)
trap 'rm -f "$actual" "$actual.err"' EXIT
cd "$here/../data"
for case in "${cases[@]}"; do
  read -r -a words <<<"$case"
  printf '### zephlog %s\n' "$case"
  "${command[@]}" "${words[@]}" 2>"$actual.err"
  printf '### exit status %d, standard error:\n' "$?"
  cat "$actual.err"
done >"$actual"

if [ "$update" = yes ]; then
  cp "$actual" "$expected"
  echo "wrote $expected"
elif cmp -s "$expected" "$actual"; then
  echo "the same bytes as $expected, ${#cases[@]} cases"
else
  diff -a "$expected" "$actual" | head -40
  exit 1
fi
