#!/usr/bin/env bash
# A fleet into one collector (figures, not timed tests): N simulated hosts, each with its own log file, its own
# paced writer and its own `zephlog forward --cursor-file`, all over RELP into one local rsyslogd; and, for the
# smaller fleets, the usual alternative beside it: each host's writer appends the same text lines to a plain
# file, which a second rsyslogd (the sender) reads with imfile and sends with omrelp (window 1,024) to the same
# collector. For each: records a second arrived, lost (written, never arrived), duplicated (arrived more than
# once), the latency from the writer's call to the collector (p50, p99), and processor time per record of the
# forwarders together, or of the sender.
#   bench/fleet_bench.sh [BUILD_DIR]    (default build/bench-fleet, configured and built here)
#   FLEET_SIZES="1 8 32 64"  the fleets of zephlog forwarders
#   ALT_SIZES="1 8"          the fleets of the imfile sender
#   RATE=1000                entries a second each host's writer stores
#   DURATION=10              seconds each writer writes
# Each writer puts the time of its call (the system clock, in microseconds) into the entry's text (ring_writer's
# `stamped` and `text` ways); the collector writes its own time of receipt (timegenerated, in microseconds) in
# front of each message, so that the latency is the difference of two readings of the same clock. Everything
# lives in a new directory under the build directory; both rsyslogds listen on 127.0.0.1 only, have
# configurations of their own there, and are stopped by their pids, as is every process started here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench-fleet}
fleet_sizes=${FLEET_SIZES:-1 8 32 64}
alt_sizes=${ALT_SIZES:-1 8}
rate=${RATE:-1000}
duration=${DURATION:-10}
count=$((rate * duration))  # entries a host stores in each run
[ "$count" -lt 1000000 ] || { echo "RATE x DURATION must stay under 1,000,000 entries a host" >&2; exit 2; }
source bench/setup.sh
bench_setup "$build" fleet-bench

sum() { awk '{ t += $1 } END { printf "%.3f", t }'; }
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return
    sleep 0.05
  done
  echo "nothing listens on 127.0.0.1:$1" >&2
  exit 1
}
# Starts an rsyslogd with the configuration $1/rsyslog.conf, its pid file and output in $1.
start_rsyslogd() {
  "$rsyslogd" -n -f "$1/rsyslog.conf" -i "$1/rsyslogd.pid" >"$1/rsyslogd.out" 2>&1 &
  pids+=($!)
  started=$!
}
# Stops the processes of the pids given (after an optional signal, -INT) and forgets them, so that the cleanup
# never signals a pid that the system may have given to another process since.
stop() {
  local signal=-TERM
  [[ $1 == -* ]] && { signal=$1; shift; }
  kill "$signal" "$@" 2>/dev/null || true
  forget "$@"
}
forget() {
  wait "$@" 2>/dev/null || true
  local pid gone kept=()
  for pid in "${pids[@]}"; do
    for gone in "$@"; do [ "$pid" = "$gone" ] && continue 2; done
    kept+=("$pid")
  done
  pids=("${kept[@]}")
}

port=$(free_port)
mkdir "$work/collector"
cat >"$work/collector/rsyslog.conf" <<CONF
global(workDirectory="$work/collector" net.enableDNS="off")
module(load="imrelp")
input(type="imrelp" address="127.0.0.1" port="$port")
template(name="arrival" type="string" string="%timegenerated:::date-rfc3339% %hostname% %msg%\n")
action(type="omfile" file="$work/received" template="arrival")
CONF
start_rsyslogd "$work/collector"
wait_port "$port"
# Marks the end of the collector's file so far: `arrived` counts the lines after the mark.
mark() { mark=$(stat -c %s "$work/received" 2>/dev/null || echo 0); }
# The lines after the mark that match $1 (an entry's "at" and time), or without $1 all of them: that count is
# cheaper to take many times as the forwarders drain, and the few lines of the collector's own that it may count
# are covered by the second of waiting after each run (the exact figures come from reading the file once, at the end).
arrived() {
  if [ ! -f "$work/received" ]; then
    echo 0
  elif [ -n "${1:-}" ]; then
    tail -c +$((mark + 1)) "$work/received" | { grep -c "$1" || true; }
  else
    tail -c +$((mark + 1)) "$work/received" | wc -l
  fi
}
stamped=' at [0-9]*$'
# Waits until $1 lines arrived after the mark (those matching $2, if given), or none more came for 3 s (some were
# lost).
wait_arrived() {
  local lines last=-1 still=0
  while :; do
    lines=$(arrived "${2:-}")
    if [ "$lines" != "$last" ]; then last=$lines; still=0; else still=$((still + 1)); fi
    [ "$lines" -ge "$1" ] || [ "$still" -ge 30 ] && return
    sleep 0.1
  done
}

# Host k of run r stores the entries first(r, k) + 1 .. + count, after one entry first(r, k) that only shows the
# way open: every entry number of the whole benchmark is its own, so the collector's file tells runs and hosts
# apart by the text alone.
first() { echo $(($1 * 100000000 + $2 * 1000000)); }
run=0
columns='%-22s %5s %9s %9s %7s %5s %8s %8s %10s\n'

# Reads the collector's file: the entries of run $1 of $2 hosts, $3 each, and prints records a second stored (from
# the first call to the last, of those that arrived: a busy machine holds the writers back too), records a second
# arrived (from the first call to the last arrival), lost, duplicated, p50 and p99 of the latency in milliseconds.
measure() {
  python3 - "$work/received" "$@" <<'PY'
import datetime, re, sys
received, run, hosts, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
line = re.compile(r"^(\S+) \S+ .*\bentry (\d+) at (\d+)$")
epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
wanted = {run * 100000000 + k * 1000000 + n for k in range(hosts) for n in range(1, count + 1)}
seen, latencies, first_call, last_call, last_arrival = {}, [], None, None, None
with open(received, errors="replace") as f:
    for text in f:
        m = line.match(text.rstrip("\n"))
        if not m or int(m.group(2)) not in wanted:
            continue
        number, call = int(m.group(2)), int(m.group(3))
        arrival = (datetime.datetime.fromisoformat(m.group(1)) - epoch) // datetime.timedelta(microseconds=1)
        seen[number] = seen.get(number, 0) + 1
        if seen[number] == 1:
            latencies.append(arrival - call)
        first_call = call if first_call is None else min(first_call, call)
        last_call = call if last_call is None else max(last_call, call)
        last_arrival = arrival if last_arrival is None else max(last_arrival, arrival)
latencies.sort()
def quantile(q):
    return "%.1f" % (latencies[min(len(latencies) - 1, int(q * len(latencies)))] / 1000) if latencies else "-"
def per_second(n, start, end):
    return round(n / ((end - start) / 1e6)) if latencies and end > start else 0
print(per_second(len(seen), first_call, last_call), per_second(len(seen), first_call, last_arrival),
      len(wanted) - len(seen), sum(c - 1 for c in seen.values()), quantile(0.5), quantile(0.99))
PY
}

# Prints one row of the table: the way, N, the figures of `measure`, and the processor seconds $3 the forwarders
# or the sender used, per record arrived, in microseconds.
row() {
  local way=$1 hosts=$2 used=$3 figures
  figures=$(measure "$run" "$hosts" "$count")
  read -r stored arrived lost duplicated p50 p99 <<<"$figures"
  local moved=$((hosts * count - lost))
  printf "$columns" "$way" "$hosts" "$stored" "$arrived" "$lost" "$duplicated" "$p50" "$p99" \
    "$(awk -v u="$used" -v n="$moved" 'BEGIN { printf (n > 0 ? "%.1f" : "-"), u * 1e6 / n }')"
}

# The same paced writers for both ways: $1 the way (stamped or text), $2 the number of hosts, $3 the file name.
start_writers() {
  writers=()
  for k in $(seq 0 $(($2 - 1))); do
    "$writer" "$(printf "$3" "$k")" $(($(first "$run" "$k") + 1)) "$count" "$rate" "$1" &
    pids+=($!)
    writers+=($!)
  done
}

zephlog_fleet() {
  local hosts=$1 dir=$work/zephlog-$1 forwarders=() cpu_before
  mkdir "$dir"
  mark
  for k in $(seq 0 $((hosts - 1))); do
    "$writer" "$dir/host-$k.log" "$(first "$run" "$k")" 1 "$rate" stamped
    "$zephlog" forward --to "relp://127.0.0.1:$port" --hostname "host-$k" --cursor-file "$dir/host-$k.cursor" \
      "$dir/host-$k.log" 2>"$dir/host-$k.err" &
    pids+=($!)
    forwarders+=($!)
  done
  wait_arrived "$hosts" "$stamped"
  mark
  cpu_before=$(for pid in "${forwarders[@]}"; do cpu "$pid"; done | sum)
  start_writers stamped "$hosts" "$dir/host-%s.log"
  forget "${writers[@]}"
  wait_arrived $((hosts * count))
  sleep 1  # what is sent twice comes after the first
  used=$(awk -v a="$cpu_before" -v b="$(for pid in "${forwarders[@]}"; do cpu "$pid"; done | sum)" \
    'BEGIN { print b - a }')
  stop -INT "${forwarders[@]}"
  row "zephlog forward" "$hosts" "$used"
}

imfile_fleet() {
  local hosts=$1 dir=$work/imfile-$1 sender cpu_before
  mkdir "$dir"
  {
    echo "global(workDirectory=\"$dir\" net.enableDNS=\"off\")"
    echo 'module(load="imfile" mode="inotify")'
    echo 'module(load="omrelp")'
    for k in $(seq 0 $((hosts - 1))); do
      : >"$dir/host-$k.txt"
      echo "input(type=\"imfile\" file=\"$dir/host-$k.txt\" tag=\"host-$k\")"
    done
    echo "action(type=\"omrelp\" target=\"127.0.0.1\" port=\"$port\" windowSize=\"1024\"" \
      "template=\"RSYSLOG_SyslogProtocol23Format\")"
  } >"$dir/rsyslog.conf"
  start_rsyslogd "$dir"
  sender=$started
  mark
  # One line each shows the way open (imfile reads a file from its start the first time it sees it).
  for k in $(seq 0 $((hosts - 1))); do "$writer" "$dir/host-$k.txt" "$(first "$run" "$k")" 1 "$rate" text; done
  wait_arrived "$hosts" "$stamped"
  mark
  cpu_before=$(cpu "$sender")
  start_writers text "$hosts" "$dir/host-%s.txt"
  forget "${writers[@]}"
  wait_arrived $((hosts * count))
  sleep 1
  used=$(awk -v a="$cpu_before" -v b="$(cpu "$sender")" 'BEGIN { print b - a }')
  stop "$sender"
  row "rsyslog imfile+omrelp" "$hosts" "$used"
}

echo "== $rate entries a second per host for $duration s into one rsyslogd over RELP (127.0.0.1:$port)"
printf "$columns" way hosts "stored/s" "arrived/s" lost dup "p50 ms" "p99 ms" "cpu us/rec"
for hosts in $fleet_sizes; do
  zephlog_fleet "$hosts"
  run=$((run + 1))
  if [[ " $alt_sizes " == *" $hosts "* ]]; then
    imfile_fleet "$hosts"
    run=$((run + 1))
  fi
done
