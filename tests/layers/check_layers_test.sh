#!/usr/bin/env bash
# The layering check on the real tree (clean), then on a small planted tree: an include a room
# may not make, an internal header from another room, and a relative include are each named
# by file and line; allowed includes and a room's own tests are not.
set -euo pipefail
root=$1
check=$root/scripts/check-layers.sh
fail() { echo "FAIL: $*" >&2; exit 1; }

"$check" "$root" || fail "the tree breaks its own room table"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{protocol,net,ui,tests/net}
cat >"$tree/LAYERS" <<'TABLE'
protocol:
net: protocol
ui: net protocol
tests: ui net protocol
internal net/socket.h
TABLE
printf '#include "protocol/packet.h"\n#include "net/socket.h"\n' >"$tree/net/endpoint.cpp"
printf '#include "net/endpoint.h"\n#include "ui/dialog.h"\n' >"$tree/protocol/packet.cpp"
printf '#include "net/endpoint.h"\n#include "net/socket.h"\n#include "../net/x.h"\n' >"$tree/ui/dialog.cpp"
printf '#include "net/socket.h"\n#include "ui/dialog.h"\n' >"$tree/tests/net/endpoint_test.cpp"

rc=0
out=$("$check" "$tree") || rc=$?
echo "$out"
[[ $rc == 1 ]] || fail "planted tree: exit $rc, not 1"
expected=(
  "protocol/packet.cpp:1: protocol/ may not include net/endpoint.h"
  "protocol/packet.cpp:2: protocol/ may not include ui/dialog.h"
  "ui/dialog.cpp:2: net/socket.h is internal to net/"
  "ui/dialog.cpp:3: includes ../net/x.h"
)
for e in "${expected[@]}"; do
  grep -qF "$e" <<<"$out" || fail "not reported: $e"
done
[[ $(grep -c '^[a-z]' <<<"$out" | tr -d ' ') == $((${#expected[@]} + 1)) ]] ||
  fail "reported more than the planted includes"
echo "PASS"
