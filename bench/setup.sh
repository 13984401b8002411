# What the forwarding benchmarks share, sourced by them from the source tree's root: bench_setup BUILD_DIR NAME
# configures (once) and builds the command and the test writer in BUILD_DIR, sets $zephlog, $writer and $rsyslogd,
# makes $work (a new directory under BUILD_DIR, removed on exit) and stops every pid put in $pids on exit.
bench_setup() {
  build=$(realpath -m "$1")  # absolute, whether given so or relative to the source tree
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHLOG_BUILD_TESTS=ON -DZEPHLOG_BUILD_EXAMPLES=OFF \
      -DZEPHLOG_LOG_PATH="$build/unused-LOGFILE.DAT" >/dev/null
  fi
  cmake --build "$build" -j2 --target zephlog_tool ring_writer >/dev/null
  zephlog=$build/tools/zephlog
  writer=$build/tests/ring_writer
  rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
  work=$(mktemp -d "$build/$2.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# The processor time (user and system, in seconds) process $1 has used so far: on a machine that other work keeps
# busy, records per processor second say more than records per second of wall time. 0 for one already gone.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f\n", ($14 + $15) / hz }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# A free port: the kernel's choice for a socket bound to port 0.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
