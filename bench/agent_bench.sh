#!/usr/bin/env bash
# The site agent at the largest fleet the device table takes (256 bridges): scrape latency
# of /metrics (median and worst of N scrapes), the agent's resident memory, and the CPU it
# uses over a stretch at the default 10-second interval. Runs in a private network namespace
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
"$build/bin/linkprobe-agent" --broadcast 127.255.255.255 --device-port "$port" --local-port 0 \
  --listen 127.0.0.1:0 --interval 10 >"$work/agent.out" 2>"$work/agent.err" &
agent=$!
pids+=("$agent")
url=http://$(wait_line "$work/agent.out" '^listening http' | awk '{print $3}')

# Every bridge up before measuring.
for _ in $(seq 300); do
  up=$(curl -s "$url/metrics" | grep -c '^linkprobe_device_up{.*} 1$' || true)
  [[ $up -ge $devices ]] && break
  sleep 0.1
done
[[ $up -ge $devices ]] || { echo "only $up of $devices bridges up" >&2; exit 1; }

python3 - "$url/metrics" "$scrapes" <<'PY'
import statistics, sys, time, urllib.request
url, n = sys.argv[1], int(sys.argv[2])
times, size = [], 0
for _ in range(n):
    t = time.perf_counter()
    with urllib.request.urlopen(url, timeout=10) as r:
        size = len(r.read())
    times.append((time.perf_counter() - t) * 1000)
times.sort()
print(f'scrape /metrics: {n} scrapes, {size} bytes, median {statistics.median(times):.2f} ms, '
      f'p95 {times[int(n * 0.95) - 1]:.2f} ms, worst {times[-1]:.2f} ms')
PY

ticks() { awk '{print $14 + $15}' "/proc/$agent/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$cpu_seconds"
after=$(ticks)
python3 -c "print(f'CPU at a 10 s interval: {($after - $before) / $hz / $cpu_seconds * 100:.3f}% of a core over $cpu_seconds s')"
echo "resident memory: $(awk '/^VmRSS/ {print $2, $3}' "/proc/$agent/status"), peak $(awk '/^VmHWM/ {print $2, $3}' "/proc/$agent/status")"
