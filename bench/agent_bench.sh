#!/usr/bin/env bash
# The site agent at the largest fleet the device table takes (256 bridges): scrape latency
# of /metrics, the agent's resident memory, and the CPU it uses over a stretch at the default
# 10-second interval. The agent renders an answer once per change of its inventory, so the
# latency is taken twice: scrapes of an unchanged inventory (the 10-second interval), and
# scrapes 50 ms apart while a 1-second interval changes it every round (its worst cases are
# the renders). Runs in a private network namespace
# of its own (as root); discovery goes to 127.255.255.255 and nothing leaves the machine.
#   bench/agent_bench.sh [BUILD_DIR] [DEVICES] [SCRAPES] [CPU_SECONDS]
#   (default: build 256 200 60)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${LINKPROBE_BENCH_NAMESPACE:-} != 1 ]]; then
  exec env LINKPROBE_BENCH_NAMESPACE=1 unshare --net --mount -- "$0" "$@"
fi
ip link set lo up
build=${1:-build}
devices=${2:-256}
scrapes=${3:-200}
cpu_seconds=${4:-60}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_line() {  # wait_line FILE PATTERN: the first matching line, within 30 s
  for _ in $(seq 300); do
    if line=$(grep -m1 "$2" "$1"); then
      echo "$line"
      return 0
    fi
    sleep 0.1
  done
  echo "no \"$2\" in $1" >&2
  return 1
}

"$build/bin/linkprobe-sim" --bind 0.0.0.0 --port 0 --devices "$devices" >"$work/sim.out" 2>&1 &
pids+=($!)
port=$(wait_line "$work/sim.out" '^listening udp' | sed 's/.*://')
start_agent() {  # start_agent INTERVAL: sets agent and url
  "$build/bin/linkprobe-agent" --broadcast 127.255.255.255 --device-port "$port" \
    --local-port 0 --listen 127.0.0.1:0 --interval "$1" >"$work/agent$1.out" 2>&1 &
  agent=$!
  pids+=("$agent")
  url=http://$(wait_line "$work/agent$1.out" '^listening http' | awk '{print $3}')
  # Every bridge up before measuring.
  for _ in $(seq 300); do
    up=$(curl -s "$url/metrics" | grep -c '^linkprobe_device_up{.*} 1$' || true)
    [[ $up -ge $devices ]] && break
    sleep 0.1
  done
  [[ $up -ge $devices ]] || { echo "only $up of $devices bridges up" >&2; exit 1; }
}

scrape() {  # scrape LABEL SPACING_SECONDS
  python3 - "$url/metrics" "$scrapes" "$1" "$2" <<'PY'
import statistics, sys, time, urllib.request
url, n, label, spacing = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
times, size = [], 0
for _ in range(n):
    t = time.perf_counter()
    with urllib.request.urlopen(url, timeout=10) as r:
        size = len(r.read())
    times.append((time.perf_counter() - t) * 1000)
    time.sleep(spacing)
times.sort()
print(f'scrape /metrics, {label}: {n} scrapes, {size} bytes, median '
      f'{statistics.median(times):.2f} ms, p95 {times[int(n * 0.95) - 1]:.2f} ms, '
      f'worst {times[-1]:.2f} ms')
PY
}

start_agent 1
scrape "changing every second" 0.05
kill "$agent"
wait "$agent" 2>/dev/null || true

start_agent 10
scrape "unchanged inventory" 0

ticks() { awk '{print $14 + $15}' "/proc/$agent/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$cpu_seconds"
after=$(ticks)
python3 -c "print(f'CPU at a 10 s interval: {($after - $before) / $hz / $cpu_seconds * 100:.3f}% of a core over $cpu_seconds s')"
echo "resident memory: $(awk '/^VmRSS/ {print $2, $3}' "/proc/$agent/status"), peak $(awk '/^VmHWM/ {print $2, $3}' "/proc/$agent/status")"
