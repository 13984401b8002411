#!/usr/bin/env bash
# What a Windows package holds, looked at without running it (no 32-bit program runs on this machine): the ZIP
# archive or the NSIS installer, unpacked with 7-Zip, has zephlog.dll and zephlog.exe built for the expected
# machine, zephlog.exe importing the DLL's export, the import library, the headers, the CMake package and the
# license; a 32-bit package also the runtime DLLs its programs link to; the installer has its options page with
# the forwarder service's collector.
#   package_contents.sh OBJDUMP FORMAT PACKAGE...    FORMAT as objdump -f names it: pei-x86-64 or pei-i386
set -euo pipefail
objdump=$1 format=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

required=(bin/zephlog.dll bin/zephlog.exe lib/zephlog.dll.a include/zephlog.h include/zephlog_strings.h
          include/zephlog_version.h lib/cmake/zephlog/zephlogConfig.cmake share/doc/zephlog/LICENSE)
if [ "$format" = pei-i386 ]; then required+=(bin/libgcc_s_dw2-1.dll bin/libwinpthread-1.dll); fi

for package in "$@"; do
  rm -rf "${work:?}"/* && 7zz x -y -o"$work" "$package" >/dev/null
  dll=$(find "$work" -path '*/bin/zephlog.dll' | head -1)
  root=$(dirname "$(dirname "${dll:-$work/none/bin/zephlog.dll}")")
  for file in "${required[@]}"; do
    [ -f "$root/$file" ] || { echo "$package lacks $file"; exit 1; }
  done
  for program in bin/zephlog.dll bin/zephlog.exe; do
    "$objdump" -f "$root/$program" | grep -q "file format $format" ||
      { echo "$package: $program is not $format"; exit 1; }
  done
  "$objdump" -p "$root/bin/zephlog.exe" | grep -A20 'DLL Name: zephlog.dll' | grep -q dll_zeph_log_error ||
    { echo "$package: zephlog.exe does not import dll_zeph_log_error from zephlog.dll"; exit 1; }
  if [[ $package == *.exe ]]; then
    grep -q 'relp://HOST:PORT' "$work/\$PLUGINSDIR/NSIS.InstallOptions.ini" ||
      { echo "$package: the options page does not ask for the forwarder service's collector"; exit 1; }
  fi
  echo "$(basename "$package"): $format, zephlog.exe importing zephlog.dll, with the development files"
done
