#!/usr/bin/env bash
# linkprobe-cli on a host with two network cards: a tool namespace joined by two veth links
# to two device namespaces (two segments), the default route on the first. Checks that the
# default broadcast reaches only the first segment, that --all-interfaces finds both and says
# where each device answered, that a read goes out the right link, and --interface.
# Everything runs in namespaces this script creates and removes; exits 77 when not root.
#
# Usage: netns_segments.sh BIN_DIR
set -euo pipefail

bin=${1:?directory of linkprobe-cli and linkprobe-sim}
if [[ $(id -u) != 0 ]]; then
  if [[ -n ${CI:-} ]]; then
    echo "netns_segments: must run as root in CI" >&2
    exit 1
  fi
  echo "netns_segments: skipped, creating network namespaces needs root" >&2
  exit 77
fi

id="lpc$$"
tool="${id}t"
seg_a="${id}a"
seg_b="${id}b"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$tool" 2>/dev/null || true
  ip netns del "$seg_a" 2>/dev/null || true
  ip netns del "$seg_b" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

for ns in "$tool" "$seg_a" "$seg_b"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done

# link NAME SEGMENT_NS NET: veth NAME in the tool namespace, "eth0" in the segment's.
link() {
  local name=$1 ns=$2 net=$3
  ip link add "${id}$name" type veth peer name "${id}p$name"
  ip link set "${id}$name" netns "$tool"
  ip link set "${id}p$name" netns "$ns"
  ip -n "$tool" link set "${id}$name" name "$name"
  ip -n "$ns" link set "${id}p$name" name eth0
  ip -n "$tool" addr add "$net.1/24" broadcast "$net.255" dev "$name"
  ip -n "$ns" addr add "$net.11/24" broadcast "$net.255" dev eth0
  ip -n "$tool" link set "$name" up
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add default via "$net.1" dev eth0
}
link lpa "$seg_a" 10.213.1
link lpb "$seg_b" 10.213.2
ip -n "$tool" route add default via 10.213.1.254 dev lpa onlink

# sim NS MAC ALIAS: a simulated bridge on the segment's default device port.
sim() {
  local out
  out=$(mktemp)
  ip netns exec "$1" "$bin/linkprobe-sim" --base-mac "$2" --alias "$3" >"$out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q listening "$out" && break
    sleep 0.05
  done
  grep -q listening "$out" || { cat "$out" >&2; exit 1; }
  rm -f "$out"
}
sim "$seg_a" 02:00:00:00:0A:01 SegmentA
sim "$seg_b" 02:00:00:00:0B:01 SegmentB

cli() { ip netns exec "$tool" "$bin/linkprobe-cli" --timeout 2 "$@"; }
failures=0
check() {  # check DESCRIPTION CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
has() { grep -q -- "$2" <<<"$1"; }
lacks() { ! grep -q -- "$2" <<<"$1"; }

# The shipped addressing: 255.255.255.255 follows the default route.
out=$(cli discover --json) || true
check "default broadcast finds the device behind the default route" has "$out" 02:00:00:00:0A:01
check "default broadcast does not reach the second segment" lacks "$out" 02:00:00:00:0B:01

out=$(cli --all-interfaces discover --json)
check "--all-interfaces finds segment A on lpa" has "$(grep -A4 '0A:01' <<<"$out")" '"interface": "lpa"'
check "--all-interfaces finds segment B on lpb" has "$(grep -A4 '0B:01' <<<"$out")" '"interface": "lpb"'

out=$(cli discover --all-interfaces)
check "the table names the interface" has "$out" INTERFACE

code=0
out=$(cli read 02:00:00:00:0B:01 --json) || code=$?
check "without --all-interfaces the second segment stays silent (exit 3)" test "$code" = 3

out=$(cli --all-interfaces read SegmentB --json)
check "a read goes out the link the device answered on" has "$out" '"interface": "lpb"'
check "the read returns the record" has "$out" '"alias": "SegmentB"'

out=$(cli --interface lpb discover --json)
check "--interface lpb finds only segment B" has "$out" 02:00:00:00:0B:01
check "--interface lpb does not reach segment A" lacks "$out" 02:00:00:00:0A:01

out=$(cli --interface lpb write SegmentB --port 8081 --json)
check "a write over --interface is read back" has "$out" '"port": 8081'

exit $((failures > 0))
