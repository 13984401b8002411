#!/usr/bin/env bash
# Installs what the project needs on Debian 12, as root; packages already there are left alone.
#   scripts/deps.sh build     the library, tools (with their manual page) and example
#   scripts/deps.sh package   also the Debian packages (scripts/package.sh)
#   scripts/deps.sh test      also the tests, sanitizers, fuzzers, benchmarks, lintian, the 32-bit build under
#                             qemu-i386, the Windows cross-build with Wine and its installer (nsis, and
#                             7-Zip to look into the packages),
#                             rsyslog with RELP and its TLS drivers for the forwarder's tests (each starts an
#                             rsyslogd of its own, with certificates made by openssl),
#                             and Prometheus' node exporter, its Python client's strict OpenMetrics parser and lnav
#                             for the metrics and log format tests (they start their own exporter on 127.0.0.1 and
#                             run lnav headless), and strace, which holds a forwarder's writes back in a test
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config libboost-dev nlohmann-json3-dev libcli11-dev libpcre2-dev scdoc
                libssl-dev)  # OpenSSL for the forwarder's relps:// and tls://
package_packages=(dpkg-dev file)  # dpkg-buildflags, dpkg-shlibdeps; file for CPack
test_packages=(libgtest-dev googletest libbenchmark-dev clang-14 libclang-rt-14-dev
               g++-multilib qemu-user lintian
               g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine64 nsis 7zip
               rsyslog rsyslog-relp rsyslog-openssl rsyslog-gnutls openssl
               prometheus-node-exporter python3-prometheus-client lnav strace
               libpcre2-dev:i386 libssl-dev:i386)  # the 32-bit build's --grep and TLS; the rest is header-only or
                                                  # built from source

wanted=("${build_packages[@]}")
case "${1:-build}" in
  package) wanted+=("${package_packages[@]}") ;;
  test) wanted+=("${package_packages[@]}" "${test_packages[@]}") ;;
esac

# The 32-bit libraries come from Debian's i386 architecture, installed beside the machine's own.
needs_i386=false
for package in "${wanted[@]}"; do [[ $package == *:i386 ]] && needs_i386=true; done
if $needs_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
