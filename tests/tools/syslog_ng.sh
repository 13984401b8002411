#!/usr/bin/env bash
# The syslog-ng configuration of docs/forwarding.md, as the page gives it: checked with --syntax-only, included
# from a main configuration with a log path of its own, and run; entries sent over tcp:// land in the host's file
# with their time, host, severity and number. Debian cannot install syslog-ng beside rsyslog, so its packages are
# fetched with `apt-get download` and unpacked into WORK_DIR (once; kept for later runs), and it runs from there
# on 127.0.0.1, stopped by its pid. Without the packages (no network) the test is skipped (status 77).
#   syslog_ng.sh DOCS_DIR WORK_DIR COMMAND...   (the zephlog command)
set -euo pipefail
docs=$1 work=$2
shift 2
zephlog=("$@")

root=$work/root
if [ ! -x "$root/usr/sbin/syslog-ng" ]; then
  mkdir -p "$work/debs"
  if ! (cd "$work/debs" && apt-get download syslog-ng-core libivykis0 libnet1 >/dev/null 2>&1); then
    echo "syslog-ng's packages cannot be fetched: skipped"
    exit 77
  fi
  for deb in "$work"/debs/*.deb; do dpkg -x "$deb" "$root"; done
fi
version=$(ls "$root/usr/lib/syslog-ng" | grep -E '^[0-9]+\.[0-9]+$' | head -1)

run=$work/run
rm -rf "$run"
mkdir -p "$run/zephlog"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The block after the heading, with the test's port on 127.0.0.1 and its own directory for /var/log/zephlog.
awk '/^### syslog-ng/ { found = 1; next } found && /^```/ { if (inside) exit; inside = 1; next } inside' \
  "$docs/forwarding.md" |
  sed -e "s|port(514)|ip(\"127.0.0.1\") port($port)|" -e "s|/var/log/zephlog/|$run/zephlog/|" >"$run/zephlog.conf"
grep -q "port($port)" "$run/zephlog.conf" || { echo "no syslog-ng block with port(514) in forwarding.md"; exit 1; }
cat >"$run/syslog-ng.conf" <<CONF
@version: $version
source s_own { internal(); };
destination d_own { file("$run/messages"); };
log { source(s_own); destination(d_own); };
@include "$run/zephlog.conf"
CONF

export LD_LIBRARY_PATH=$root/usr/lib/syslog-ng:$root/usr/lib/x86_64-linux-gnu
syslog_ng=("$root/usr/sbin/syslog-ng" --no-caps -f "$run/syslog-ng.conf" --module-path="$root/usr/lib/syslog-ng/$version"
           -R "$run/persist" -p "$run/pid" -c "$run/ctl")
"${syslog_ng[@]}" --syntax-only
"${syslog_ng[@]}" -F >"$run/syslog-ng.out" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

export TZ=UTC
log=$run/LOGFILE.DAT
for n in 0 1 2; do
  ZEPHLOG_LOG_FILE=$log "${zephlog[@]}" log $((n + 1)) $((120 + n)) "entry $n"
done
"${zephlog[@]}" forward --once --timeout 5 --to "tcp://127.0.0.1:$port" "$log"
host=$(hostname)
expected="$host notice 00120 entry 0
$host warning 00121 entry 1
$host err 00122 entry 2"
for _ in $(seq 200); do
  got=$(cut -d' ' -f2- "$run/zephlog/$host.log" 2>/dev/null || true)
  [ "$got" = "$expected" ] && break
  sleep 0.05
done
if [ "$got" != "$expected" ]; then
  printf 'expected:\n%s\ngot:\n%s\nsyslog-ng said:\n' "$expected" "$got"
  cat "$run/syslog-ng.out" "$run/messages" 2>/dev/null
  exit 1
fi
echo "syslog-ng $version wrote every entry with its severity and number"
