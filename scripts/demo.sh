#!/usr/bin/env bash
# Installs what is missing, builds, and starts the dialog on a demo: simulated bridges on
# loopback (build/bin/linkprobe --demo [N]), pointed at 127.255.255.255. Extra arguments go
# to linkprobe, e.g. `scripts/demo.sh 5` for five bridges.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
scripts/build.sh demo
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec build/bin/linkprobe --demo "$@"
fi
# No display: run on a virtual X server (xvfb-run comes with the xvfb package).
if ! command -v xvfb-run >/dev/null; then
  echo "demo: no DISPLAY or WAYLAND_DISPLAY and no xvfb-run; install xvfb (apt-get install xvfb)" >&2
  echo "      or run build/bin/linkprobe --demo from a desktop session" >&2
  exit 1
fi
echo "demo: no display found; running under xvfb-run (nothing will be visible)" >&2
exec xvfb-run -a build/bin/linkprobe --demo "$@"
