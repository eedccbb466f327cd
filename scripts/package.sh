#!/usr/bin/env bash
# Builds the Debian package build/package/linkprobe_<version>_amd64.deb: a Release build of the
# three programs (no tests, no benchmarks) in build/package, installed to /usr by CPack's DEB
# generator with the desktop entry, icons, AppStream metadata, manual pages and completion.
# Prints the package's path. Run scripts/setup.sh first (rsvg-convert, dpkg-shlibdeps).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/package
umask 022

# Debian's flags: -O2 (CMake's Release -O3 is left out: GCC 12 then warns falsely about
# string copies) and hardening (stack protector, fortified functions, read-only relocations
# bound at start); no debug information, as the installed programs are stripped.
# Given on every run, as the environment's CXXFLAGS and LDFLAGS count only in a new build
# directory.
export DEB_CXXFLAGS_MAINT_STRIP=-g DEB_BUILD_MAINT_OPTIONS=hardening=+all
extra=(
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
)
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
  extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DLINKPROBE_BUILD_UI=ON -DLINKPROBE_BUILD_BENCH=OFF "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/linkprobe_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
package=$(ls "$dir"/linkprobe_*_amd64.deb)
echo "$package"
