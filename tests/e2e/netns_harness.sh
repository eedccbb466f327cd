#!/usr/bin/env bash
# Builds a private test segment out of network namespaces and runs a command in it:
#   a "switch" namespace holding a Linux bridge, one namespace for the tool and N for
#   simulated bridges, each joined to the switch by a veth pair, addresses in 10.213.0.0/24
#   and a default route in each, so that 255.255.255.255 leaves the tool's namespace as on a
#   real segment and never reaches the host's own network. Everything is removed on exit.
#
# Usage: netns_harness.sh DEVICE_NAMESPACES -- COMMAND...
# COMMAND runs in the host namespace with these variables set:
#   LP_NS_TOOL, LP_NS_SWITCH, LP_NS_DEV1..N  namespace names (unique per run)
#   LP_IP_TOOL, LP_IP_DEV1..N                their addresses
#   LP_VETH_DEV1..N                          switch-side veth of each device namespace
# Exits 77 (skipped) when not root outside CI.
set -euo pipefail

devices=${1:?device namespace count}
shift
[[ ${1:-} == -- ]] && shift

if [[ $(id -u) != 0 ]]; then
  if [[ -n ${CI:-} ]]; then
    echo "netns harness: must run as root in CI" >&2
    exit 1
  fi
  echo "netns harness: skipped, creating network namespaces needs root" >&2
  exit 77
fi

run_id="lp$$$(printf '%04x' $((RANDOM)))"
sw="${run_id}sw"
tool="${run_id}t"
created=()

cleanup() {
  local ns
  for ns in "${created[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

add_ns() {
  ip netns add "$1"
  created+=("$1")
  ip -n "$1" link set lo up
}

add_ns "$sw"
ip -n "$sw" link add br0 type bridge
ip -n "$sw" link set br0 up

# join NAMESPACE INDEX ADDRESS: veth pair from NAMESPACE to the switch.
join() {
  local ns=$1 idx=$2 addr=$3
  local inner="v${idx}i" outer="v${idx}o"
  ip link add "${run_id}a$idx" type veth peer name "${run_id}b$idx"
  ip link set "${run_id}a$idx" netns "$ns"
  ip link set "${run_id}b$idx" netns "$sw"
  ip -n "$ns" link set "${run_id}a$idx" name "$inner"
  ip -n "$sw" link set "${run_id}b$idx" name "$outer"
  ip -n "$sw" link set "$outer" master br0 up
  ip -n "$ns" addr add "$addr/24" broadcast 10.213.0.255 dev "$inner"
  ip -n "$ns" link set "$inner" up
  ip -n "$ns" route add default via 10.213.0.254 dev "$inner" onlink
}

add_ns "$tool"
join "$tool" 0 10.213.0.1
export LP_NS_TOOL=$tool LP_NS_SWITCH=$sw LP_IP_TOOL=10.213.0.1

for ((i = 1; i <= devices; i++)); do
  ns="${run_id}d$i"
  add_ns "$ns"
  join "$ns" "$i" "10.213.0.$((10 + i))"
  export "LP_NS_DEV$i=$ns" "LP_IP_DEV$i=10.213.0.$((10 + i))" "LP_VETH_DEV$i=v${i}o"
done

"$@"
