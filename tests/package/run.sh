#!/usr/bin/env bash
# The Debian packages on this machine, as root: installs them with dpkg, builds a C program against
# libzephlog-dev with pkg-config, logs from it as one member of group zephlog and reads the entries back with the
# installed zephlog as another, then purges the packages and checks that nothing of them is left. The two test
# users are made here and removed at the end.
#   tests/package/run.sh DIRECTORY_WITH_THE_DEBS
set -euo pipefail
debs=$1
source=$(cd "$(dirname "$0")" && pwd)
packages=(zephlog-tools libzephlog-dev libzephlog1)
writer=zephlog-test-writer reader=zephlog-test-reader
log_dir=/var/log/zephlog

fail() { echo "package test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (it installs packages and adds users)"
for package in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed || fail "$package is already installed"
done
! getent group zephlog >/dev/null || fail "group zephlog exists already: the purge could not be checked"
[ ! -e $log_dir ] || fail "$log_dir exists already: the purge could not be checked"
for user in $writer $reader; do ! id "$user" >/dev/null 2>&1 || fail "user $user exists already"; done

scratch=$(mktemp -d /tmp/zephlog-package.XXXXXX)
chmod 755 "$scratch"
cleanup() {  # also after a failure: the machine had none of this before the test
  dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  for user in $writer $reader; do userdel "$user" >/dev/null 2>&1 || true; done
  rm -rf "$scratch" $log_dir
  groupdel zephlog >/dev/null 2>&1 || true
}
trap cleanup EXIT

echo "-- dpkg -i"
dpkg -i "$debs"/libzephlog1_*.deb "$debs"/libzephlog-dev_*.deb "$debs"/zephlog-tools_*.deb >/dev/null
getent group zephlog >/dev/null || fail "group zephlog was not made"
[ "$(stat -c '%a %U %G' $log_dir)" = "2770 root zephlog" ] || fail "$log_dir is $(stat -c '%a %U %G' $log_dir)"
zephlog --version | grep -qx "zephlog [0-9]*\.[0-9]*\.[0-9]*" || fail "zephlog --version: $(zephlog --version)"
! readelf -d "$(command -v zephlog)" | grep -q "R.*PATH" || fail "zephlog has a run path: the package's have none"
man_page=$(dpkg -L zephlog-tools | grep '/man1/zephlog\.1\.gz$') || fail "no manual page"
if [ ! -f "$man_page" ] && grep -qs "path-exclude.*/usr/share/man" /etc/dpkg/dpkg.cfg.d/*; then
  echo "dpkg leaves out manual pages here (/etc/dpkg/dpkg.cfg.d): the page is checked in the package only"
  dpkg-deb -x "$debs"/zephlog-tools_*.deb "$scratch/tools"
  man_page=$scratch/tools$man_page
fi
zcat "$man_page" | grep -q '^\.SH "\?EXIT STATUS' || fail "the manual page lacks EXIT STATUS"
if command -v man >/dev/null && [ -f /usr/share/man/man1/zephlog.1.gz ]; then
  man zephlog >/dev/null || fail "man zephlog"
fi
[ -f /usr/share/bash-completion/completions/zephlog ] || fail "no bash completion"

echo "-- a C program built with pkg-config logs as $writer, zephlog reads as $reader"
cc -o "$scratch/logger" "$source/logger.c" $(pkg-config --cflags --libs zephlog)
for user in $writer $reader; do useradd --no-create-home --shell /usr/sbin/nologin --groups zephlog "$user"; done
as() { local user=$1; shift; setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"; }
(umask 077 && as $writer "$scratch/logger" "first from the package test" "second from the package test")
[ "$(stat -c '%a %U %G' $log_dir/LOGFILE.DAT)" = "660 $writer zephlog" ] ||
  fail "the log file is $(stat -c '%a %U %G' $log_dir/LOGFILE.DAT)"
shown=$(as $reader zephlog show)
grep -q "00042 2 WARNING   first from the package test" <<<"$shown" || fail "zephlog show gave: $shown"
grep -q "second from the package test" <<<"$shown" || fail "zephlog show gave: $shown"
as $reader zephlog verify >/dev/null || fail "zephlog verify failed"

echo "-- the catalog, check, metrics and the lnav format from the package"
grep -q "^#150 *backup" /etc/zephlog/catalog.example || fail "no example catalog"
echo "40-49 pkgtest Logged by the package test" >"$scratch/catalog"
shown=$(as $reader zephlog show -x --catalog "$scratch/catalog")
grep -q "00042 2 WARNING   pkgtest first from the package test" <<<"$shown" || fail "show --catalog gave: $shown"
grep -q -- "-- Logged by the package test" <<<"$shown" || fail "show -x gave: $shown"
checked=$(as $reader zephlog check -p warning --warning 1 --critical 5) && status=0 || status=$?
[ $status -eq 1 ] && [[ $checked == "ZEPHLOG WARNING - 2 entries (priority warning) | 'entries'=2;1;5;0;" ]] ||
  fail "zephlog check gave status $status: $checked"
as $reader zephlog stats -o openmetrics | grep -qx 'zephlog_entries{type="2",type_name="WARNING"} 2' ||
  fail "stats -o openmetrics gave: $(as $reader zephlog stats -o openmetrics)"
if command -v lnav >/dev/null; then  # lnav reads the format the package put in /etc/lnav/formats
  mkdir "$scratch/lnav-home" && chown $reader "$scratch/lnav-home"
  levels=$(as $reader zephlog show | as $reader env HOME="$scratch/lnav-home" lnav -n \
    -c ';SELECT log_level, number FROM zephlog_log' -c ':write-csv-to -')
  [ "$levels" = "$(printf 'log_level,number\nwarning,42\nwarning,42')" ] || fail "lnav on zephlog show gave: $levels"
fi

echo "-- dpkg --purge"
files=$(dpkg -L "${packages[@]}")
dpkg --remove "${packages[@]}" >/dev/null
getent group zephlog >/dev/null && [ -f $log_dir/LOGFILE.DAT ] || fail "removing (not purging) lost the log"
dpkg --purge "${packages[@]}" 2>&1 >/dev/null | { grep -v "which isn.t installed" >&2 || true; }
left=()
while read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then left+=("$path")
  elif [ -d "$path" ] && ! dpkg -S "$path" >/dev/null 2>&1; then left+=("$path"); fi
done <<<"$files"
[ ! -e $log_dir ] || left+=($log_dir)
! getent group zephlog >/dev/null || left+=("group zephlog")
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
echo "package test: ok"
