#!/usr/bin/env bash
# Throughput of the readers that hand records on, with their cursor files (figures, not timed tests):
#   1. `zephlog forward --cursor-file` into a local rsyslogd over RELP beside a writer at 10,000 and 30,000 entries
#      a second and flat out: records a second, lost, processor time; and `forward --once` over each transport, relp://, relps://, tcp:// and tls:// (TLS with a certificate made
#      here by openssl);
#   2. `zephlog follow --cursor-file` to /dev/null, as fast as writers store, and handing on a backlog of 999
#      records a look: records a second;
#   3. 4 writers storing 5,000 entries a second each for 10 s, `follow` and `forward` both running: how many of
#      the 200,000 entries each handed on, and the entries their loss notices count.
#   bench/forward_bench.sh [BUILD_DIR]    (default build/bench-forward, configured and built here; FORWARD_ONLY=1
#   runs part 1 alone)
# rsyslogd (with imrelp and imtcp) runs with a configuration of its own in a new directory under the build directory, on a
# free port of 127.0.0.1, and is stopped by its pid.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench-forward}
source bench/setup.sh
bench_setup "$build" forward-bench

now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" -v e="$3" 'BEGIN { printf "%.0f", n / (e - s) }'; }

# --tls-ca for the TLS URL $1 (the plain ones refuse TLS options).
tls_ca() { case $1 in relps://* | tls://*) echo --tls-ca "$work/ca.pem" ;; esac; }
port=$(free_port) relps_port=$(free_port) tcp_port=$(free_port) tls_port=$(free_port)
# A CA and the collector's certificate for the TLS inputs (relps:// and tls://).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ca.key" \
  -out "$work/ca.pem" -days 2 -subj /CN=bench-ca 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/server.key" \
  -out "$work/server.csr" -subj /CN=127.0.0.1 2>/dev/null
echo "subjectAltName=IP:127.0.0.1" >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/server.ext" 2>/dev/null
cat >"$work/rsyslog.conf" <<CONF
global(workDirectory="$work" net.enableDNS="off")
module(load="imrelp" tls.tlslib="openssl")
module(load="imtcp")
input(type="imrelp" address="127.0.0.1" port="$port")
input(type="imrelp" address="127.0.0.1" port="$relps_port" tls="on" tls.cacert="$work/ca.pem"
      tls.mycert="$work/server.pem" tls.myprivkey="$work/server.key")
input(type="imtcp" address="127.0.0.1" port="$tcp_port")
input(type="imtcp" address="127.0.0.1" port="$tls_port" streamDriver.name="ossl" streamDriver.mode="1"
      streamDriver.authMode="anon" streamDriver.CAFile="$work/ca.pem" streamDriver.CertFile="$work/server.pem"
      streamDriver.KeyFile="$work/server.key")
template(name="msgid" type="string" string="%msgid%\n")
action(type="omfile" file="$work/received" template="msgid")
CONF
"$rsyslogd" -n -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" >"$work/rsyslogd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
received() { [ -f "$work/received" ] && wc -l <"$work/received" || echo 0; }
count_lost() { { grep -ao 'at least [0-9]*' "$1" || true; } | awk '{ n += $3 } END { print n + 0 }'; }
# Waits until $1 messages arrived, or none arrived for 2 s (some were lost); sets `arrived_at` to the time the
# last one came.
wait_received() {
  local count last=-1 still=0
  while :; do
    count=$(received)
    if [ "$count" != "$last" ]; then arrived_at=$(now); last=$count; still=0; else still=$((still + 1)); fi
    [ "$count" -ge "$1" ] || [ "$still" -ge 40 ] && return
    sleep 0.05
  done
}

echo "== forward over RELP into rsyslogd, with a cursor file"
# One forwarder beside one writer storing 50,000 entries at 10,000 a second, 60,000 at 30,000 a second, then 100,000
# as fast as it can (faster than the forwarder or the collector may go: some can be lost, and the rate of arrival
# is what the forwarder moves): the rate at which they arrive, from the writer's start to the last one, the
# entries the loss notices count, and the processor time of zephlog per record; then 20 runs of --once over a
# full ring, each with the process's start and the session's opening.
"$writer" "$work/relp.log" 0 1
"$zephlog" forward --to "relp://127.0.0.1:$port" --cursor-file "$work/relp-steady.cursor" "$work/relp.log" \
  2>>"$work/relp-steady.err" &  # appended: emptied before each run
forwarder=$!
wait_received 1
first=1
for pace in 10000 30000 ""; do
  case $pace in 10000) count=50000 ;; 30000) count=60000 ;; *) count=100000 ;; esac
  before=$(received)
  cpu_before=$(cpu "$forwarder")
  : >"$work/relp-steady.err"
  start=$(now)
  "$writer" "$work/relp.log" "$first" "$count" $pace
  wait_received $((before + count))
  arrived=$(($(received) - before))
  used=$(awk -v a="$cpu_before" -v b="$(cpu "$forwarder")" 'BEGIN { print b - a }')
  echo "forward beside a writer at ${pace:-full speed}${pace:+/s}: $arrived of $count arrived at" \
    "$(rate "$arrived" "$start" "$arrived_at")/s, loss notices count $(count_lost "$work/relp-steady.err");" \
    "$(rate "$arrived" 0 "$used") per processor second of zephlog"
  first=$((first + count))
done
kill -INT "$forwarder"
wait "$forwarder" || true
before=$(received)
start=$(now)
times=$work/forward.times
for run in $(seq 20); do
  rm -f "$work/relp.cursor"
  /usr/bin/time -a -o "$times" -f "%U %S" "$zephlog" forward --once --to "relp://127.0.0.1:$port" \
    --cursor-file "$work/relp.cursor" "$work/relp.log" 2>/dev/null
done
end=$(now)
wait_received $((before + 20 * 999))
used=$(awk '{ t += $1 + $2 } END { print t }' "$times")
echo "forward --once, 999 records a run: $(rate $((20 * 999)) "$start" "$end") records/s of wall time," \
  "$(rate $((20 * 999)) 0 "$used") per processor second of zephlog"

echo "== forward --once over each transport, in clear text and over TLS (999 records a run, 20 runs)"
for url in "relp://127.0.0.1:$port" "relps://127.0.0.1:$relps_port" "tcp://127.0.0.1:$tcp_port" \
  "tls://127.0.0.1:$tls_port"; do
  before=$(received)
  : >"$times"
  start=$(now)
  for run in $(seq 20); do
    rm -f "$work/transport.cursor"
    /usr/bin/time -a -o "$times" -f "%U %S" "$zephlog" forward --once --to "$url" $(tls_ca "$url") \
      --cursor-file "$work/transport.cursor" "$work/relp.log" 2>/dev/null
  done
  end=$(now)
  wait_received $((before + 20 * 999))
  used=$(awk '{ t += $1 + $2 } END { print t }' "$times")
  echo "${url%%:*}: $(rate $((20 * 999)) "$start" "$end") records/s of wall time," \
    "$(rate $((20 * 999)) 0 "$used") per processor second of zephlog, $(($(received) - before)) arrived"
done

echo "== forward over each transport beside a writer at 30,000 a second (60,000 entries): processor time"
for url in "relp://127.0.0.1:$port" "relps://127.0.0.1:$relps_port" "tcp://127.0.0.1:$tcp_port" \
  "tls://127.0.0.1:$tls_port"; do
  scheme=${url%%:*}
  "$writer" "$work/$scheme.log" 0 1
  "$zephlog" forward --to "$url" $(tls_ca "$url") --cursor-file "$work/$scheme-steady.cursor" \
    "$work/$scheme.log" 2>"$work/$scheme-steady.err" &
  forwarder=$!
  before=$(received)
  wait_received $((before + 1))
  before=$(received)
  cpu_before=$(cpu "$forwarder")
  start=$(now)
  "$writer" "$work/$scheme.log" 1 60000 30000
  wait_received $((before + 60000))
  arrived=$(($(received) - before))
  used=$(awk -v a="$cpu_before" -v b="$(cpu "$forwarder")" 'BEGIN { print b - a }')
  kill -INT "$forwarder"
  wait "$forwarder" || true
  echo "$scheme: $arrived of 60000 arrived at $(rate "$arrived" "$start" "$arrived_at")/s," \
    "loss notices count $(count_lost "$work/$scheme-steady.err"); $used processor seconds of zephlog"
done

[ -n "${FORWARD_ONLY:-}" ] && exit 0
echo "== follow with a cursor file to /dev/null (999 records, 50 runs)"
"$writer" "$work/follow.log" 0 999
start=$(now)
for run in $(seq 50); do
  rm -f "$work/follow.cursor"
  timeout -s INT 10 "$zephlog" follow --cursor-file "$work/follow.cursor" "$work/follow.log" >/dev/null 2>&1 &
  follower=$!
  until [[ -f "$work/follow.cursor" && $(<"$work/follow.cursor") == *"slot=998 "* ]]; do sleep 0.001; done
  kill -INT "$follower"
  wait "$follower" || true
done
end=$(now)
echo "follow (one look of 999 records, with start and stop): $(rate $((50 * 999)) "$start" "$end") records/s"

echo "== follow with a cursor file to /dev/null, a backlog of 999 records a look (50 looks)"
# The follower is stopped while a writer stores 999 entries, then let go on: the time from then until its cursor
# names the last of them is one look of 999 records (the copies, the decoding, the writing and the cursor's save)
# without the process's start: the rate at which it hands on what writers store faster than it looks.
"$writer" "$work/backlog.log" 0 1
"$zephlog" follow --cursor-file "$work/backlog.cursor" "$work/backlog.log" >/dev/null 2>&1 &
follower=$!
python3 - "$follower" "$writer" "$work/backlog.log" "$work/backlog.cursor" <<'PY'
import os, re, signal, subprocess, sys, time
follower, writer, log, cursor = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
def wait_for_slot(slot):
    while True:
        try:
            with open(cursor) as f:
                if re.search(r"\bslot=%d " % slot, f.read()):
                    return time.perf_counter()
        except FileNotFoundError:
            pass
wait_for_slot(0)
spent = 0.0
for look in range(1, 51):
    os.kill(follower, signal.SIGSTOP)
    subprocess.run([writer, log, str(look * 1000), "999"], check=True)
    start = time.perf_counter()
    os.kill(follower, signal.SIGCONT)
    spent += wait_for_slot(999 * look % 1000) - start
print("follow, a backlog of 999 records a look: %.0f records/s" % (50 * 999 / spent))
PY
kill -INT "$follower"
wait "$follower" || true

echo "== follow with a cursor file to /dev/null beside writers storing as fast as they can"
for writers in 8; do
  rm -f "$work/fast.log" "$work/fast.cursor"
  "$writer" "$work/fast.log" 0 1
  "$zephlog" follow --cursor-file "$work/fast.cursor" "$work/fast.log" >"$work/fast.out" 2>"$work/fast.err" &
  follower=$!
  start=$(now)
  wpids=()
  for w in $(seq "$writers"); do "$writer" "$work/fast.log" $((w * 1000000)) 25000 & wpids+=($!); done
  wait "${wpids[@]}"
  end=$(now)
  sleep 1
  follower_cpu=$(cpu "$follower")
  kill -INT "$follower"
  wait "$follower" || true
  lost=$(count_lost "$work/fast.err")
  echo "follow beside $writers writers as fast as they go: stored $((writers * 25000)) at" \
    "$(rate $((writers * 25000)) "$start" "$end")/s; handed on $(($(wc -l <"$work/fast.out") - 1))," \
    "loss notices count $lost; $(rate $(($(wc -l <"$work/fast.out") - 1)) 0 "$follower_cpu") per processor second of follow"
done

echo "== 4 writers at 5,000 entries/s each for 10 s; follow and forward (RELP) with cursor files"
rm -f "$work/paced.log"
before=$(received)
"$writer" "$work/paced.log" 0 1
"$zephlog" follow --cursor-file "$work/paced-follow.cursor" "$work/paced.log" >"$work/paced.out" 2>"$work/paced.err" &
follower=$!
"$zephlog" forward --to "relp://127.0.0.1:$port" --cursor-file "$work/paced-forward.cursor" "$work/paced.log" \
  2>"$work/paced-forward.err" &
forwarder=$!
sleep 0.5
start=$(now)
wpids=()
for w in 1 2 3 4; do "$writer" "$work/paced.log" $((w * 1000000)) 50000 5000 & wpids+=($!); done
wait "${wpids[@]}"
end=$(now)
wait_received $((before + 200001))
sleep 1
follower_cpu=$(cpu "$follower")
forwarder_cpu=$(cpu "$forwarder")
kill -INT "$follower" "$forwarder"
wait "$follower" "$forwarder" || true
echo "stored 200000 in $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }') s"
echo "follow: handed on $(($(wc -l <"$work/paced.out") - 1)) of 200000, loss notices count" \
  "$(count_lost "$work/paced.err"), $follower_cpu processor seconds"
echo "forward: handed on $(($(received) - before - 1)) of 200000, loss notices count" \
  "$(count_lost "$work/paced-forward.err"), $forwarder_cpu processor seconds"
