#!/usr/bin/env bash
# Sets up, builds (plain, ASan+UBSan, TSan) and runs every test tier. The tests run inside a
# network namespace of their own (unshare --net, loopback up), so nothing can reach the
# machine's network; tests that need more hosts create namespaces inside that one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "== layers: every include against the room table (LAYERS)"
scripts/check-layers.sh
for flavour in plain asan tsan; do
  echo "== build $flavour"
  scripts/build.sh "$flavour"
done
# The Windows programs and unit tests, cross-built (sends nothing, so before the namespace).
echo "== build windows"
scripts/build-windows.sh

# The browser tier's node packages, pinned by tests/browser/package-lock.json. Fetched here,
# before the tests run without a network; without them the browser tests are skipped (they
# fail in CI).
(cd tests/browser && npm ci --no-audit --no-fund) ||
  echo "== npm ci failed in tests/browser: the browser tier cannot run" >&2

run_isolated() {
  unshare --net --mount -- bash -c '
    set -euo pipefail
    ip link set lo up
    mkdir -p /run/netns && mount -t tmpfs tmpfs /run/netns 2>/dev/null || true
    "$@"' isolated "$@"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
status=0
echo "== tests: ASan+UBSan build"
run_isolated ctest --test-dir build/asan --output-on-failure -j 2 || status=1
echo "== tests: TSan build (core layers)"
run_isolated ctest --test-dir build/tsan --output-on-failure -j 2 || status=1
echo "== tests: plain build"
run_isolated ctest --test-dir build --output-on-failure -j 2 || status=1
echo "== package: build/package/linkprobe_*.deb, lintian, the programs unpacked"
run_isolated tests/package/check_package.sh || status=1
echo "== Windows tier: cross-built tests and programs under wine"
run_isolated tests/windows/run_wine_tier.sh || status=1
echo "== fuzz targets, 15 s each (clang, build/fuzz)"
run_isolated scripts/fuzz.sh 15 || status=1
exit $status
