#!/usr/bin/env bash
# Builds the Debian packages libzephlog1, libzephlog-dev and zephlog-tools with CPack (the .deb files land in the
# build directory), with Debian's hardening flags as dpkg-buildpackage would give them.
#   scripts/package.sh [BUILD_DIR [CMAKE_ARGUMENT...]]   default build/package
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}
shift || true

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

rm -f "$build"/*.deb
# No run path in the packages: their library is in the linker's own directory (Debian policy, lintian).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_RPATH=ON \
  -DZEPHLOG_BUILD_TESTS=OFF -DZEPHLOG_BUILD_EXAMPLES=OFF -DZEPHLOG_BUILD_TOOLS=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/*.deb
