#!/usr/bin/env bash
# The 64-bit installer's service option under Wine: a silent install with /COLLECTOR= registers the service
# zephlog-forward and starts it (nothing listens at the collector: the service keeps trying), and the uninstaller
# stops and removes it. The installer's options page asks for the collector in the same field it reads; Wine has
# no display to show that page. Runs in the service tests' Wine prefix, after them.
#   service_installer.sh BUILD_DIR WORK_DIR WINE...
set -euo pipefail
build=$1 work=$2
shift 2
wine=("$@")
wineserver=("${wine[@]:0:${#wine[@]}-1}" "${wine[-1]%/*}/wineserver")
trap '"${wineserver[@]}" -k || true' EXIT
rm -rf "$work" && mkdir -p "$work"
target='C:\zephlog-installer-test'

cpack -G NSIS -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log"
"${wine[@]}" wineboot >"$work/wine.log" 2>&1
# A service left over by a failed run, stopped and deleted.
"${wine[@]}" sc stop zephlog-forward >>"$work/wine.log" 2>&1 || true
"${wine[@]}" sc delete zephlog-forward >>"$work/wine.log" 2>&1 || true
for _ in $(seq 100); do "${wine[@]}" sc query zephlog-forward >/dev/null 2>&1 || break; sleep 0.2; done

state() { "${wine[@]}" sc query zephlog-forward 2>&1 | grep -o 'STATE *: [0-9]  [A-Z_]*' || true; }
"${wine[@]}" "$(ls "$work"/package/zephlog-*-win64.exe)" /S /COLLECTOR=relp://127.0.0.1:9 "/D=$target"
for _ in $(seq 100); do [[ $(state) == *RUNNING ]] && break; sleep 0.2; done
[[ $(state) == *RUNNING ]] || { echo "after the install the service is '$(state)', not running"; exit 1; }
echo "the installer registered the service zephlog-forward and started it"

# In place (_?=), so that the uninstaller is done when it returns.
"${wine[@]}" "$target\\Uninstall.exe" /S "_?=$target"
if "${wine[@]}" sc query zephlog-forward >/dev/null 2>&1; then
  echo "the uninstaller left the service: $(state)"; exit 1
fi
echo "the uninstaller removed it"
