#!/usr/bin/env bash
# The Windows tier: the cross-built programs of build/windows under wine. Runs only inside a
# private network namespace (scripts/test.sh starts it in one; started elsewhere, it makes its
# own): wine's sockets belong to the wine server, so the server is started here, inside the
# namespace, and stopped here.
#   1. each cross-built unit test program, whole, output to a file;
#   2. the Windows command line against the Linux simulator: discover, read, write a Chinese
#      alias, upload a page (checked through the simulator's web service);
#   3. the Linux command line against the Windows simulator (UDP only): the same steps;
#   4. the Windows dialog against the Linux simulator (run_dialog_under_wine.sh, on loopback);
#   5. the installer: silent install, upgrade and removal in a new prefix (run_msi_under_wine.sh).
# Everything goes to 127.0.0.1 (the dialog's scenario to 127.255.255.255). Exit status 0 when all passed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
win=$root/build/windows/bin
linux=$root/build/bin

# Wine's sockets belong to the wine server, so the server must start inside a private network
# namespace: started anywhere else (e.g. by hand), the script moves itself into a namespace of
# its own before any wine program runs. A namespace of its own has no interface but loopback.
source tests/windows/tier_lib.sh
if [[ -n $(other_links) ]]; then
  exec unshare --net --mount -- bash -c 'ip link set lo up; mkdir -p /run/netns &&
    mount -t tmpfs tmpfs /run/netns; exec "$0" "$@"' "$0" "$@"
fi
ip link set lo up
# Should the move have failed to isolate it, nothing of wine starts.
if [[ -n $(other_links) ]]; then
  echo "wine tier: not in a private network namespace; refusing to start a wine server" >&2
  exit 1
fi
wine=$(command -v wine || command -v wine-stable || true)
wineboot=$(command -v wineboot || command -v wineboot-stable || true)
wineserver=$(command -v wineserver || command -v wineserver-stable || true)
winepath=$(command -v winepath || command -v winepath-stable || true)
if [[ -z $wine || -z $wineboot || -z $wineserver || -z $winepath ]]; then
  echo "wine tier: wine is not installed (scripts/setup.sh)" >&2
  exit 1
fi
for program in "$win/linkprobe-cli.exe" "$win/linkprobe-sim.exe" "$linux/linkprobe-cli" \
  "$linux/linkprobe-sim"; do
  [[ -x $program ]] || { echo "wine tier: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d "$root/build/windows/wine-tier.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== wine: a new prefix, the wine server inside this namespace"
mkdir -p "$WINEPREFIX"
"$wineserver" -p  # persistent: one server for every program of the tier, until -k
timeout 300 "$wineboot" -i >"$work/wineboot.log" 2>&1

# Every Windows program runs with its output in files and no terminal: wine's helper
# processes would otherwise hold a pipe open after the program ended.
run_win() {  # run_win LIMIT OUT ERR PROGRAM ARGS...
  local limit=$1 out=$2 err=$3
  shift 3
  timeout "$limit" "$wine" "$@" </dev/null >"$out" 2>"$err"
}

echo "== --version of each Windows program"
version=$(sed -n 's/^project(linkprobe VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for program in linkprobe linkprobe-cli linkprobe-sim; do
  out=$work/$program-version.out
  if run_win 60 "$out" "$out.err" "$win/$program.exe" --version &&
    [[ $(tr -d '\r' <"$out") == "$program $version" ]]; then
    pass "$program.exe --version: $program $version"
  else
    fail "$program.exe --version printed: $(head -c 200 "$out" | tr -d '\r') $(head -c 200 "$out.err")"
  fi
done

echo "== unit tests under wine"
for test in "$win"/*_test.exe; do
  name=$(basename "$test" .exe)
  log=$work/$name.log
  if run_win 300 "$log" "$log.err" "$test" && grep -q '^\[  PASSED  \]' "$log"; then
    pass "$name: $(grep '^\[==========\]' "$log" | tail -1 | sed 's/\[==========\] //')"
  else
    fail "$name (output follows)"
    cat "$log" "$log.err" >&2
  fi
done

# Waits for the "listening udp ADDR:PORT" line of a simulator and prints the port.
sim_port() {  # sim_port LOGFILE
  local port
  for _ in $(seq 1 200); do
    port=$(sed -n 's/^listening udp [0-9.]*:\([0-9]*\).*/\1/p' "$1" 2>/dev/null | head -1)
    if [[ -n $port ]]; then
      echo "$port"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# The four steps against one simulator with one command line (`cli` runs it).
# scenario NAME PORT PAGE CHECK_PAGE CLI...
scenario() {
  local name=$1 port=$2 page=$3 check_page=$4
  shift 4
  local cli=("$@") out=$work/$name
  local base=(--broadcast 127.0.0.1 --device-port "$port" --local-port 0)
  local common=("${base[@]}" --timeout 3)
  local mac=00:1A:2B:3C:4D:5E alias='前台-读卡器2'
  if "${cli[@]}" "$out.discover" "${common[@]}" --json discover &&
    grep -q '"00:1A:2B:3C:4D:5E"' "$out.discover"; then
    pass "$name: discover finds the bridge"
  else
    fail "$name: discover"; cat "$out.discover" "$out.discover.err" >&2
  fi
  if "${cli[@]}" "$out.read" "${common[@]}" --json read "$mac" &&
    grep -q '"alias": *"ORVANTE-RELAY"' "$out.read"; then
    pass "$name: read gives the record"
  else
    fail "$name: read"; cat "$out.read" "$out.read.err" >&2
  fi
  if "${cli[@]}" "$out.write" "${common[@]}" --json write "$mac" --alias "$alias" &&
    "${cli[@]}" "$out.reread" "${common[@]}" --json read "$mac" &&
    grep -q "\"alias\": *\"$alias\"" "$out.reread"; then
    pass "$name: the Chinese alias written reads back"
  else
    fail "$name: write alias"; cat "$out.write" "$out.write.err" "$out.reread" >&2
  fi
  if "${cli[@]}" "$out.upload" "${base[@]}" --timeout 20 --json upload "$mac" "$page" &&
    $check_page; then
    pass "$name: the page uploaded"
  else
    fail "$name: upload"; cat "$out.upload" "$out.upload.err" >&2
  fi
}

page_file=$work/page.html
printf '<!doctype html>\n<title>读卡器</title>\n<p>windows tier %s</p>\n' "$(date +%s)" >"$page_file"

echo "== the Windows command line against the Linux simulator"
"$linux/linkprobe-sim" --bind 127.0.0.1 --port 0 --http-port 0 >"$work/linux-sim.out" 2>&1 &
sim_pids+=($!)
linux_port=$(sim_port "$work/linux-sim.out")
http_port=$(sed -n 's/^http \([0-9]*\)$/\1/p' "$work/linux-sim.out" | head -1)
win_cli() {  # win_cli OUT ARGS...
  local out=$1
  shift
  run_win 60 "$out" "$out.err" "$win/linkprobe-cli.exe" "$@"
}
linux_page_served() {
  curl -s --max-time 5 "http://127.0.0.1:$http_port/" -o "$work/served.html" &&
    cmp -s "$page_file" "$work/served.html"
}
# A Windows program takes Windows paths (and "/x" would be an option there).
win_page=$("$winepath" -w "$page_file" 2>/dev/null)
scenario windows-cli "$linux_port" "$win_page" linux_page_served win_cli

echo "== the Linux command line against the Windows simulator"
timeout 300 "$wine" "$win/linkprobe-sim.exe" --bind 127.0.0.1 --port 0 \
  --log "$work/win-sim.log" </dev/null >"$work/win-sim.out" 2>"$work/win-sim.err" &
sim_pids+=($!)
win_port=$(sim_port "$work/win-sim.out") || {
  fail "the Windows simulator did not start"
  cat "$work/win-sim.out" "$work/win-sim.err" >&2
}
linux_cli() {  # linux_cli OUT ARGS...
  local out=$1
  shift
  timeout 60 "$linux/linkprobe-cli" "$@" </dev/null >"$out" 2>"$out.err"
}
# The Windows simulator has no web service: the upload's own acknowledged pages, and the
# simulator's log of every page written, tell that the page arrived.
windows_pages_written() {
  grep -q '"result": *"written"' "$work/windows-sim.upload" &&
    grep -q '^TX .*command=0x0085' "$work/win-sim.log"
}
if [[ -n ${win_port:-} ]]; then
  scenario windows-sim "$win_port" "$page_file" windows_pages_written linux_cli
  # Ctrl-C (wine turns SIGINT into it) stops the Windows simulator cleanly: its last line.
  kill -INT "${sim_pids[-1]}"
  stopped=no
  for _ in $(seq 1 100); do
    grep -q '^reply queue:' "$work/win-sim.out" && { stopped=yes; break; }
    sleep 0.1
  done
  code=0
  wait "${sim_pids[-1]}" || code=$?
  if [[ $stopped == yes && $code == 0 ]]; then
    pass "windows-sim: Ctrl-C stops it cleanly"
  else
    fail "windows-sim: no clean stop on Ctrl-C (exit status $code)"
  fi
fi

echo "== the Windows dialog under wine and Xvfb against the Linux simulator"
if timeout 300 tests/windows/run_dialog_under_wine.sh </dev/null >"$work/dialog.log" 2>&1; then
  pass "dialog: English texts, tooltips and accessible names, lists the bridges (a shared IP tinted), reads one with a double-click (the answer announced), closes; Chinese in a Chinese session"
else
  fail "dialog (output follows)"
  cat "$work/dialog.log" >&2
fi

echo "== the installer under wine: install, upgrade, removal"
# A prefix and wine server of its own (run_msi_under_wine.sh), each of its checks shown here.
if timeout 600 tests/windows/run_msi_under_wine.sh </dev/null >"$work/msi.log" 2>&1; then
  grep '^  ok ' "$work/msi.log" | sed 's/^  ok    /  ok    installer: /'
else
  fail "installer (output follows)"
  cat "$work/msi.log" >&2
fi

if ((failures > 0)); then
  echo "== wine tier: $failures failed"
  exit 1
fi
echo "== wine tier: all passed"
