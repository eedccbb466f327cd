#!/usr/bin/env bash
# The Windows dialog under wine against the Linux simulator, all inside a private network
# namespace: Xvfb, the wine server, linkprobe-sim on loopback and linkprobe.exe sending to
# 127.255.255.255. Passes when the dialog lists every simulated bridge (read from the running
# dialog's list view by linkprobe-list-reader.exe) and closes on a close request. Leaves a
# screenshot in build/artifacts/ (and, with --docs, in docs/linkprobe-windows.png).
#
# usage: run_dialog_under_wine.sh [--docs]
# environment: LINKPROBE_WINDOWS_BIN (default build/windows/bin), LINKPROBE_LINUX_BIN (default
# build/bin), LINKPROBE_ARTIFACTS (default build/artifacts), LINKPROBE_DIALOG_WINEPREFIX
# (default build/windows/wineprefix-dialog, made on first use).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

# Every wine program runs with its input and output on files: wine's helper processes would
# otherwise hold a terminal's pipes open after the program ended.
# Every datagram of this scenario stays on loopback: the script runs itself in a private
# network namespace (and the wine server starts in there, since wine's sockets live in it).
if ip -o link show | grep -qv ': lo:'; then
  exec unshare --net --mount -- bash -c 'ip link set lo up; mkdir -p /run/netns &&
    mount -t tmpfs tmpfs /run/netns; exec "$0" "$@"' "$0" "$@"
fi
ip link set lo up

docs=0
[[ ${1:-} == --docs ]] && docs=1
win_bin=$(realpath -m "${LINKPROBE_WINDOWS_BIN:-build/windows/bin}")
linux_bin=$(realpath -m "${LINKPROBE_LINUX_BIN:-build/bin}")
artifacts=$(realpath -m "${LINKPROBE_ARTIFACTS:-build/artifacts}")
# A prefix of its own (not an inherited WINEPREFIX): the script changes its desktop setting and
# stops its wine server at the end, which must not touch another tier's prefix.
export WINEPREFIX=$(realpath -m "${LINKPROBE_DIALOG_WINEPREFIX:-build/windows/wineprefix-dialog}")
export WINEDEBUG=-all
# No Mono or Gecko installers: the dialog needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine || command -v wine-stable)
wineserver=$(command -v wineserver || command -v wineserver-stable || echo /usr/lib/wine/wineserver)
for f in "$win_bin/linkprobe.exe" "$win_bin/linkprobe-list-reader.exe" "$linux_bin/linkprobe-sim"; do
  [[ -x $f || -f $f ]] || { echo "run_dialog_under_wine: missing $f" >&2; exit 2; }
done
mkdir -p "$artifacts"
work=$(mktemp -d)
pids=()
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A Unix path as wine's drive Z: sees it.
dos_path() {
  local p=$1
  echo "Z:${p//\//\\}"
}

# Waits (bounded) until the command succeeds.
wait_for() {
  local tries=$1
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# A virtual display; -displayfd names a free display number. The dialog runs in a wine desktop
# of the same size, which draws window frames and captions as Windows does (there is no window
# manager here), so the screenshot is the whole screen.
desktop=820x640
Xvfb -displayfd 3 -screen 0 ${desktop}x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 50 test -s "$work/display" || { echo "run_dialog_under_wine: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

# The wine server of this namespace, and the prefix (made on first use).
mkdir -p "$WINEPREFIX"
"$wineserver" -p
timeout 300 "$wine" wineboot --init </dev/null >"$work/wineboot.log" 2>&1
# The dialog font is the shell's dialog font; wine's stand-in for it has no Chinese, so the
# prefix replaces it with WenQuanYi Micro Hei (without this the Chinese texts show as boxes,
# while the list reader still reads them right). Every program runs in wine's virtual desktop
# of the screen's size.
cat >"$WINEPREFIX/drive_c/linkprobe-prefix.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="$desktop"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"MS Shell Dlg"="WenQuanYi Micro Hei"
"MS Shell Dlg 2"="WenQuanYi Micro Hei"
REG
"$wine" regedit /S 'C:\linkprobe-prefix.reg' </dev/null >>"$work/wineboot.log" 2>&1
# Settings of the desktop take effect with a new wine server.
"$wineserver" -k
"$wineserver" -w
"$wineserver" -p

# Three simulated bridges on loopback: one with a Chinese alias, one whose alias carries control
# characters (a BEL and a TAB, which the list must not show raw), one more with a Chinese alias.
cat >"$work/fleet.json" <<'JSON'
[
  {"mac": "00:1A:2B:3C:4D:50", "ip": "192.168.1.50", "alias": "读卡器-1"},
  {"mac": "00:1A:2B:3C:4D:51", "ip": "192.168.1.51", "alias": "bell\u0007tab\there"},
  {"mac": "00:1A:2B:3C:4D:52", "ip": "192.168.1.52", "alias": "仓库 B"}
]
JSON
"$linux_bin/linkprobe-sim" --port 0 --fleet "$work/fleet.json" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
wait_for 50 grep -q '^listening udp' "$work/sim.out" ||
  { echo "run_dialog_under_wine: the simulator did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
port=$(sed -n 's/^listening udp .*:\([0-9]*\)$/\1/p' "$work/sim.out")

# The dialog, in its own directory (it writes index.html there when it is missing).
mkdir -p "$work/run"
(cd "$work/run" && exec "$wine" "$win_bin/linkprobe.exe" --broadcast 127.255.255.255 \
  --device-port "$port" --local-port 0) </dev/null >"$work/dialog.log" 2>&1 &
dialog_pid=$!
pids+=($dialog_pid)

list="$work/list.txt"
status=0
"$wine" "$win_bin/linkprobe-list-reader.exe" wait "$(dos_path "$list")" 3 30000 \
  </dev/null >"$work/reader.log" 2>&1 || status=$?
shot="$artifacts/linkprobe-windows.png"
screenshot() {
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shot"
}
fail() {
  screenshot || true
  echo "run_dialog_under_wine: $*" >&2
  echo "--- list:" >&2; cat "$list" >&2 2>/dev/null || true
  echo "--- reader:" >&2; cat "$work/reader.log" >&2
  echo "--- dialog:" >&2; tail -n 20 "$work/dialog.log" >&2
  exit 1
}
((status == 0)) || fail "the dialog did not list three bridges (reader status $status)"
replacement=$'\xef\xbf\xbd'  # U+FFFD in UTF-8
for want in $'读卡器-1\t192.168.1.50\t00:1A:2B:3C:4D:50' \
  "bell${replacement}tab${replacement}here"$'\t192.168.1.51\t00:1A:2B:3C:4D:51' \
  $'仓库 B\t192.168.1.52\t00:1A:2B:3C:4D:52'; do
  grep -qF -- "$want" "$list" || fail "no row with: $want"
done
[[ $(wc -l <"$list") -eq 3 ]] || fail "expected three rows"

# A left double-click on the first bridge's row reads its configuration (it has no password):
# the result box says the operation succeeded and the alias box shows the bridge's alias.
row=$(($(grep -n '^读卡器-1' "$list" | cut -d: -f1) - 1))
read_out="$work/read.txt"
"$wine" "$win_bin/linkprobe-list-reader.exe" read "$(dos_path "$read_out")" "$row" 10000 \
  </dev/null >>"$work/reader.log" 2>&1 || fail "no result after the double-click"
grep -qxF $'操作成功\t读卡器-1' "$read_out" || fail "read: $(cat "$read_out")"

# The reader had the dialog repaint; wine hands a window's drawing to the X server a moment
# later, so the picture is taken after a short pause (it shows the dialog, it proves nothing).
sleep 0.5
screenshot
((docs)) && cp "$shot" "$root/docs/linkprobe-windows.png"

# A close request ends the dialog (receiver thread stopped, socket closed) and the program.
"$wine" "$win_bin/linkprobe-list-reader.exe" close 10000 </dev/null >>"$work/reader.log" 2>&1 ||
  fail "the dialog did not close"
wait_for 50 bash -c "! kill -0 $dialog_pid 2>/dev/null" || fail "linkprobe.exe did not end"
echo "run_dialog_under_wine: the dialog listed the three bridges, read one and closed; screenshot $shot"
