#!/usr/bin/env bash
# Renders the dialog with the demo bridges listed (the first one's configuration read in) to
# docs/linkprobe.png (or $1), on Qt's offscreen platform. Uses the programs in $LINKPROBE_BIN
# (default build/bin) and builds the plain flavour first when they are missing there.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/linkprobe.png}
bin=$(realpath -m "${LINKPROBE_BIN:-build/bin}")
if [[ ! -x $bin/linkprobe || ! -x $bin/linkprobe-sim ]]; then
  scripts/build.sh plain
  bin=$(realpath build/bin)
fi
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Run in a scratch directory: the dialog writes index.html where it starts.
out_abs=$(realpath -m "$out")
(cd "$work" && QT_QPA_PLATFORM=offscreen "$bin/linkprobe" --demo --screenshot "$out_abs" >/dev/null)
echo "wrote $out"
