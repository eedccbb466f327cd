#!/usr/bin/env bash
# Renders the dialog with four demo bridges listed (the first one's configuration read in; the
# second and the fourth share an IP address, which the list flags) on Qt's offscreen
# platform: in English to docs/linkprobe.png (or $1) and in Chinese to docs/linkprobe-zh.png
# (or $2). Uses the programs in $LINKPROBE_BIN (default build/bin) and builds the plain
# flavour first when they are missing there.
set -euo pipefail
cd "$(dirname "$0")/.."
out_en=${1:-docs/linkprobe.png}
out_zh=${2:-docs/linkprobe-zh.png}
bin=$(realpath -m "${LINKPROBE_BIN:-build/bin}")
if [[ ! -x $bin/linkprobe || ! -x $bin/linkprobe-sim ]]; then
  scripts/build.sh plain
  bin=$(realpath build/bin)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
render() {
  local lang=$1 out=$2
  mkdir -p "$(dirname "$out")"
  local out_abs
  out_abs=$(realpath -m "$out")
  # Run in a scratch directory: the dialog writes index.html where it starts.
  (cd "$work" && QT_QPA_PLATFORM=offscreen "$bin/linkprobe" --lang "$lang" --demo 4 \
    --screenshot "$out_abs" >/dev/null)
  echo "wrote $out"
}
render en "$out_en"
render zh "$out_zh"
