#!/usr/bin/env bash
# Start-up of large simulated fleets: for each fleet size, the time linkprobe-sim takes until
# it prints "listening", its peak resident memory then, and the time its SIGTERM stop takes.
# Runs in a private network namespace of its own (as root); nothing leaves the machine.
#   bench/sim_fleet.sh [BUILD_DIR] [SIZES...]      (default: build 1000 10000 65536)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${LINKPROBE_BENCH_NAMESPACE:-} != 1 ]]; then
  exec env LINKPROBE_BENCH_NAMESPACE=1 unshare --net --mount -- "$0" "$@"
fi
ip link set lo up
build=${1:-build}
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1000 10000 65536)
sim=$build/bin/linkprobe-sim
out=$(mktemp)
trap 'rm -f "$out"' EXIT

now_ms() { date +%s%3N; }
printf '%8s %10s %12s %10s\n' devices ready_ms peak_rss_kib stop_ms
for n in "${sizes[@]}"; do
  start=$(now_ms)
  "$sim" --bind 127.0.0.1 --port 0 --devices "$n" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 6000); do
    grep -q '^listening' "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  ready=$(($(now_ms) - start))
  rss=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  stop=$(now_ms)
  kill -TERM "$pid"
  wait "$pid"
  printf '%8s %10s %12s %10s\n' "$n" "$ready" "$rss" "$(($(now_ms) - stop))"
done
