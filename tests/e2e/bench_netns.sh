#!/usr/bin/env bash
# Measures discovery of 256 bridges, the transfer rate of the largest page file against a
# bare UDP ping-pong, and a transfer with every fifth datagram lost, on a private segment of
# network namespaces. Run as root from the repository root, after a build:
#   tests/e2e/bench_netns.sh [BUILD_DIR]        (default: build)
# It wraps itself in `unshare --net --mount`, so nothing it sends can leave this machine's
# own namespace even by mistake. The loss run takes a minute or two.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
[[ -x $build/bin/e2e_bench ]] || { echo "no $build/bin/e2e_bench: build first" >&2; exit 2; }
exec unshare --net --mount -- bash -c '
  set -euo pipefail
  ip link set lo up
  mkdir -p /run/netns
  mount -t tmpfs tmpfs /run/netns
  exec bash "$1/netns_harness.sh" 2 -- bash "$1/run_in_tool_ns.sh" "$2/bin/e2e_bench" run
' bench "$here" "$build"
