#!/usr/bin/env bash
# lnav, headless, reads the command's output through tools/lnav/zephlog.json: the text forms (show, short-iso) as
# zephlog_log and the JSON lines (show -o json, follow -o json) as zephlog_json, each piped in as a user would.
# An SQL query over the parsed lines must give every entry of the golden file with its time, level (from the type
# number, whatever its name) and decimal number, and a continued entry must keep its further lines.
#   lnav.sh FORMAT_FILE WORK_DIR COMMAND...   (the command after an emulator, if any)
# lnav's home and configuration live in WORK_DIR; the machine's own are never read or written.
set -euo pipefail
format=$1 work=$2
shift 2
command=("$@")
data=$(cd "$(dirname "$0")/../data" && pwd)

rm -rf "$work"
mkdir -p "$work/home" "$work/config/formats/zephlog"
cp "$format" "$work/config/formats/zephlog/"
export HOME=$work/home TZ='CET-1CEST,M3.5.0,M10.5.0/3'
unset XDG_CONFIG_HOME ZEPHLOG_LABELS ZEPHLOG_CATALOG NO_COLOR
cd "$data"

failures=0
zephlog() { "${command[@]}" "$@"; }
# check NAME EXPECTED TABLE COLUMNS PRODUCER...: `PRODUCER | lnav` with the query; lnav must say nothing else.
check() {
  local name=$1 expected=$2 table=$3 columns=$4
  shift 4
  local got
  got=$("$@" | lnav -I "$work/config" -n -c ";SELECT $columns FROM $table" -c ':write-csv-to -' \
        2>"$work/lnav.err") || true
  if [ "$got" != "$expected" ] || [ -s "$work/lnav.err" ]; then
    echo "FAIL: $name: $* | lnav: $table"
    diff <(echo "$expected") <(echo "$got") || true
    cat "$work/lnav.err"
    failures=$((failures + 1))
  fi
}

entries='log_time,log_level,number,type_name
2025-12-11 09:30:00.000,info,1,INFO
2025-12-11 09:30:01.000,notice,17,NOTICE
2025-12-11 09:31:02.000,warning,42,WARNING
2025-12-11 10:30:00.000,error,500,ERROR
2025-12-11 22:20:00.000,critical,65535,SEVERE'
columns='log_time, log_level, number, type_name'
check text "$entries" zephlog_log "$columns" zephlog show golden.log --encoding utf-8
check short-iso "$entries" zephlog_log "$columns" zephlog show -o short-iso golden.log --encoding utf-8
check json "$entries" zephlog_json "$columns" zephlog show -o json golden.log --encoding utf-8
# follow prints the last records and waits for more: an interrupt ends it.
check follow-json "$entries" zephlog_json "$columns" timeout -s INT 2 "${command[@]}" follow -n 5 -o json golden.log \
  --encoding utf-8
# The levels come from the type number, not from names an application chose.
check labels 'log_level,type_name
info,I
notice,N
warning,W
error,E
critical,S' zephlog_log 'log_level, type_name' zephlog show golden.log --labels I,N,W,E,S,F --encoding utf-8
check no-labels 'log_level,number
info,1
notice,17
warning,42
error,500
critical,65535' zephlog_log 'log_level, number' zephlog show golden.log --labels '' --encoding utf-8
# The further lines of an entry belong to it.
check continued 'log_body
"Three lines:
                                      second line
                                      third line"' zephlog_log log_body zephlog show golden.log -e 42

# With a catalog: the text form's SOURCE column does not hide the fields; the JSON form has app and explanation.
printf '1-99 svc\n17 svc Disk full: clean /var\n' >"$work/catalog"
check catalog-text "$entries" zephlog_log "$columns" zephlog show golden.log --encoding utf-8 --catalog "$work/catalog" -x
check catalog-json 'number,app,explanation
1,svc,<NULL>
17,svc,Disk full: clean /var
42,svc,<NULL>
500,<NULL>,<NULL>
65535,<NULL>,<NULL>' zephlog_json 'number, app, explanation' zephlog show -o json golden.log --catalog "$work/catalog"

# An unknown time (-1) and types outside 0..5 (-3, 7): in the text form each stays an entry of its own, placed at
# the time before it; in the JSON form, which has no time for lnav there, every entry with a time stays whole.
odd='number,type,log_level,log_body
42,3,error,no clock
1,0,info,first
43,3,error,no clock again
44,-3,info,negative type
45,7,info,odd type'
check odd-text "$odd" zephlog_log 'number, type, log_level, log_body' zephlog show unknown-time-type.dat
check odd-times 'log_time
2025-12-11 09:30:00.000
2025-12-11 09:31:40.000' 'zephlog_log WHERE number IN (43, 44)' log_time zephlog show unknown-time-type.dat
check odd-json "$(sed '2d;4d' <<<"$odd" | sed 's/,[^,]*$//')" 'zephlog_json WHERE number NOT IN (42, 43)' \
  'number, type, log_level' \
  zephlog show -o json unknown-time-type.dat

[ $failures -eq 0 ] && echo "lnav reads every form" || exit 1
