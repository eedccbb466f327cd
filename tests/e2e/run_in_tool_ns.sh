#!/usr/bin/env bash
# Runs COMMAND inside the tool's namespace of the segment that netns_harness.sh built:
#   netns_harness.sh 2 -- run_in_tool_ns.sh COMMAND...
set -euo pipefail
exec ip netns exec "${LP_NS_TOOL:?run under netns_harness.sh}" "$@"
