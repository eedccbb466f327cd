#!/usr/bin/env bash
# Discovery of a large segment: one linkprobe-sim with DEVICES bridges (default 10000), then
# `linkprobe-cli discover` for 1, 2 and 3 discovery rounds. For the simulator: the time until
# it prints "listening" and its resident memory then. For each discover: the devices listed,
# wall time, peak resident memory (/usr/bin/time -v), the receive buffer the kernel granted,
# the datagrams the kernel dropped for a full receive buffer in the namespace (RcvbufErrors of
# /proc/net/snmp, before and after), and the answers the tool dropped in its hand-over from the
# receiver thread (receive_buffer.replies_dropped of discover --json).
# Runs in a private network namespace of its own (as root); nothing leaves the machine.
#   bench/discover_fleet.sh [BUILD_DIR] [DEVICES]
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${LINKPROBE_BENCH_NAMESPACE:-} != 1 ]]; then
  exec env LINKPROBE_BENCH_NAMESPACE=1 unshare --net -- "$0" "$@"
fi
ip link set lo up
build=${1:-build}
devices=${2:-10000}
sim=$build/bin/linkprobe-sim
cli=$build/bin/linkprobe-cli
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The receive buffer cap of this namespace; raised where the kernel lets this namespace do so
# (newer kernels keep it read-only outside the first namespace).
echo 67108864 2>/dev/null >/proc/sys/net/core/rmem_max || true
echo "net.core.rmem_max in the namespace: $(cat /proc/sys/net/core/rmem_max)"

rcvbuf_errors() { awk '/^Udp:/ { if (n++) print $6 }' /proc/net/snmp; }
now_ms() { date +%s%3N; }

start=$(now_ms)
"$sim" --bind 127.0.0.1 --port 0 --devices "$devices" >"$work/sim.out" 2>&1 &
pid=$!
for _ in $(seq 6000); do
  grep -q '^listening' "$work/sim.out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.01
done
ready=$(($(now_ms) - start))
port=$(sed -n 's/^listening udp .*:\([0-9]*\)$/\1/p' "$work/sim.out")
[[ -n $port ]] || { echo "linkprobe-sim did not start:"; cat "$work/sim.out"; exit 1; }
echo "simulator: $devices bridges ready in ${ready} ms, resident $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status") KiB"

printf '%7s %8s %8s %14s %16s %14s %14s\n' rounds listed wall_s peak_rss_kib rcvbuf_granted \
  dropped_kernel dropped_handover
for rounds in 1 2 3; do
  before=$(rcvbuf_errors)
  # Rounds go out once a second from the start; a timeout just short of N seconds holds N.
  /usr/bin/time -v -o "$work/time" "$cli" --broadcast 127.0.0.1 --device-port "$port" \
    --local-port 0 --json --timeout "$((rounds - 1)).9" discover >"$work/out.json" 2>"$work/err" ||
    true
  after=$(rcvbuf_errors)
  listed=$(jq '.devices | length' "$work/out.json")
  granted=$(jq '.receive_buffer.granted' "$work/out.json")
  handover=$(jq '.receive_buffer.replies_dropped' "$work/out.json")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  printf '%7s %8s %8s %14s %16s %14s %14s\n' "$rounds" "$listed" "$wall" "$rss" "$granted" \
    "$((after - before))" "$handover"
done
echo "simulator after the rounds: resident $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status") KiB, peak $(awk '/^VmHWM/ {print $2}' "/proc/$pid/status") KiB"
