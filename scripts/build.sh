#!/usr/bin/env bash
# Configures and builds one flavour: plain (build/), asan (build/asan) or tsan (build/tsan);
# demo builds only the programs into build/ (no tests, no benchmarks: what scripts/demo.sh
# needs, with what `scripts/setup.sh demo` installs).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-plain}
case "$flavour" in
  plain) dir=build; type=RelWithDebInfo; extra=(-DLINKPROBE_BUILD_UI=ON -DLINKPROBE_BUILD_BENCH=ON -DBUILD_TESTING=ON) ;;
  demo) dir=build; type=RelWithDebInfo; extra=(-DLINKPROBE_BUILD_UI=ON -DLINKPROBE_BUILD_BENCH=OFF -DBUILD_TESTING=OFF) ;;
  asan) dir=build/asan; type=Asan; extra=(-DLINKPROBE_BUILD_UI=ON -DLINKPROBE_BUILD_BENCH=OFF) ;;
  # Qt itself is not built with ThreadSanitizer, so the TSan build leaves the dialog out.
  tsan) dir=build/tsan; type=Tsan; extra=(-DLINKPROBE_BUILD_BENCH=OFF -DLINKPROBE_BUILD_UI=OFF) ;;
  *) echo "usage: $0 plain|asan|tsan|demo" >&2; exit 2 ;;
esac
# A compiler cache, when the machine has one, lets several checkouts share compiled objects.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
  extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
