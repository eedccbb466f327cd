#!/usr/bin/env bash
# The Windows dialog under wine against the Linux simulator, all inside a private network
# namespace: Xvfb, the wine server, linkprobe-sim on loopback and linkprobe.exe sending to
# 127.255.255.255. Passes when the dialog, in English (--lang en), lists every simulated bridge
# (read from the running dialog's list view by linkprobe-list-reader.exe) with the two that
# share an IP address tinted, shows the English texts, a tooltip and an accessible name for
# every control, reads a bridge and closes on a close request; and when, started in a Chinese
# user's session without --lang, it shows the Chinese texts. Leaves a screenshot in
# build/artifacts/ (and, with --docs, in docs/linkprobe-windows.png).
#
# usage: run_dialog_under_wine.sh [--docs]
# environment: LINKPROBE_WINDOWS_BIN (default build/windows/bin), LINKPROBE_LINUX_BIN (default
# build/bin), LINKPROBE_ARTIFACTS (default build/artifacts), LINKPROBE_DIALOG_WINEPREFIX
# (default build/windows/wineprefix-dialog, made on first use), WINEDEBUG (default -all).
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
export WINEDEBUG=${WINEDEBUG:--all}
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

# Four simulated bridges on loopback: one with a Chinese alias, one whose alias carries control
# characters (a BEL and a TAB, which the list must not show raw), one more with a Chinese alias
# and a spare set up with that one's IP address (the list tints both rows).
cat >"$work/fleet.json" <<'JSON'
[
  {"mac": "00:1A:2B:3C:4D:50", "ip": "192.168.1.50", "alias": "读卡器-1"},
  {"mac": "00:1A:2B:3C:4D:51", "ip": "192.168.1.51", "alias": "bell\u0007tab\there"},
  {"mac": "00:1A:2B:3C:4D:52", "ip": "192.168.1.52", "alias": "仓库 B"},
  {"mac": "00:1A:2B:3C:4D:53", "ip": "192.168.1.52", "alias": "SPARE"}
]
JSON
"$linux_bin/linkprobe-sim" --port 0 --fleet "$work/fleet.json" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
wait_for 50 grep -q '^listening udp' "$work/sim.out" ||
  { echo "run_dialog_under_wine: the simulator did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
port=$(sed -n 's/^listening udp .*:\([0-9]*\)$/\1/p' "$work/sim.out")

# The dialog, in its own directory (it writes index.html there when it is missing).
mkdir -p "$work/run"
(cd "$work/run" && exec "$wine" "$win_bin/linkprobe.exe" --lang en --broadcast 127.255.255.255 \
  --device-port "$port" --local-port 0) </dev/null >"$work/dialog.log" 2>&1 &
dialog_pid=$!
pids+=($dialog_pid)

list="$work/list.txt"
status=0
"$wine" "$win_bin/linkprobe-list-reader.exe" wait "$(dos_path "$list")" 4 30000 \
  </dev/null >"$work/reader.log" 2>&1 || status=$?
shot="$artifacts/linkprobe-windows.png"
screenshot() {
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shot"
}
# The English of a marked text, from the translations file both dialogs take their English from.
ts=$root/ui/translations/linkprobe_en.ts
en_of() {
  awk -v s="<source>$1</source>" 'index($0, s) { getline; sub(/.*<translation[^>]*>/, "");
    sub(/<\/translation>.*/, ""); print; exit }' "$ts"
}
# Field N of the describe line of control ID (fields: control, id, class, text, tip, name).
field_of() {  # field_of FILE ID N
  awk -F'\t' -v id="$2" -v n="$3" '$1 == "control" && $2 == id { print $n; exit }' "$1"
}
fail() {
  screenshot || true
  echo "run_dialog_under_wine: $*" >&2
  echo "--- list:" >&2; cat "$list" >&2 2>/dev/null || true
  echo "--- reader:" >&2; cat "$work/reader.log" >&2
  echo "--- dialog:" >&2; tail -n 20 "$work/dialog.log" >&2
  echo "--- described:" >&2; cat "${described:-/dev/null}" >&2 2>/dev/null || true
  exit 1
}
((status == 0)) || fail "the dialog did not list four bridges (reader status $status)"
replacement=$'\xef\xbf\xbd'  # U+FFFD in UTF-8
for want in $'读卡器-1\t192.168.1.50\t00:1A:2B:3C:4D:50' \
  "bell${replacement}tab${replacement}here"$'\t192.168.1.51\t00:1A:2B:3C:4D:51' \
  $'仓库 B\t192.168.1.52\t00:1A:2B:3C:4D:52' $'SPARE\t192.168.1.52\t00:1A:2B:3C:4D:53'; do
  grep -qF -- "$want" "$list" || fail "no row with: $want"
done
[[ $(wc -l <"$list") -eq 4 ]] || fail "expected four rows"

# What the English dialog shows and tells: texts, column titles, tooltips, accessible names.
described="$work/describe-en.txt"
"$wine" "$win_bin/linkprobe-list-reader.exe" describe "$(dos_path "$described")" 10000 \
  </dev/null >>"$work/reader.log" 2>&1 || fail "describe: the reader failed"
check_describe() {  # check_describe FILE LANG: the texts in LANG ("en" or "zh")
  local file=$1 lang=$2 want
  tr_text() { if [[ $lang == en ]]; then en_of "$1"; else echo "$1"; fi; }
  want=$(tr_text '刷新')
  [[ -n $want && $(field_of "$file" 1 4) == "$want" ]] ||
    fail "describe $lang: Refresh reads '$(field_of "$file" 1 4)', not '$want'"
  for source in '基本配置' '子网掩码：' '（再次输入）'; do
    want=$(tr_text "$source")
    awk -F'\t' -v t="$want" '$1 == "control" && $4 == t { found = 1 } END { exit !found }' "$file" ||
      fail "describe $lang: no control reads '$want'"
  done
  want=$(tr_text '别名')
  grep -qxF "column	0	$want" "$file" || fail "describe $lang: first column is not '$want'"
  want=$(tr_text '清空设备列表，重新搜索设备')
  [[ $(field_of "$file" 1 5) == "$want" ]] || fail "describe $lang: Refresh's tooltip"
  # Named by the table, not by the label before them: the address (the label has a colon) and
  # the page file (no label at all).
  for id_source in '1003 设备IP' '1014 网页文件' '1000 设备列表'; do
    want=$(tr_text "${id_source#* }")
    [[ $(field_of "$file" "${id_source%% *}" 6) == "$want" ]] ||
      fail "describe $lang: control ${id_source%% *} is named '$(field_of "$file" "${id_source%% *}" 6)', not '$want'"
  done
  # Every control with an id has a tooltip and a name; a label or group box is named by its text.
  local missing
  missing=$(awk -F'\t' '$1 == "control" {
      static = $2 == "-1" || $2 == "65535"
      if (!static && ($5 == "" || $6 == "")) print $2 " " $3
      if (static && $6 != $4) print $2 " " $3 " " $4 " named " $6 }' "$file")
  [[ -z $missing ]] || fail "describe $lang: controls without tooltip or name: $missing"
  [[ $(grep -c '^control' "$file") -eq 36 ]] || fail "describe $lang: not the 36 controls of the template"
}
cp "$described" "$artifacts/"
check_describe "$described" en

# A left double-click on the first bridge's row reads its configuration (it has no password):
# the result box says the operation succeeded and the alias box shows the bridge's alias.
row=$(($(grep -n '^读卡器-1' "$list" | cut -d: -f1) - 1))
read_out="$work/read.txt"
"$wine" "$win_bin/linkprobe-list-reader.exe" read "$(dos_path "$read_out")" "$row" 10000 \
  </dev/null >>"$work/reader.log" 2>&1 || fail "no result after the double-click"
grep -qxF "$(en_of '操作成功')"$'\t读卡器-1\tannounced' "$read_out" || fail "read: $(cat "$read_out")"

# The reader had the dialog repaint; wine hands a window's drawing to the X server a moment
# later, so the picture is taken after a short pause (it shows the dialog, it proves nothing).
sleep 0.5
screenshot
# The two rows that share an address are drawn on the shared-IP tint (RGB 255 214 153).
pngtopnm "$shot" | ppmhist -noheader | awk '$1 == 255 && $2 == 214 && $3 == 153 { found = 1 }
  END { exit !found }' || fail "no row drawn with the shared-IP tint"
((docs)) && cp "$shot" "$root/docs/linkprobe-windows.png"

# A close request ends the dialog (receiver thread stopped, socket closed) and the program.
"$wine" "$win_bin/linkprobe-list-reader.exe" close 10000 </dev/null >>"$work/reader.log" 2>&1 ||
  fail "the dialog did not close"
wait_for 50 bash -c "! kill -0 $dialog_pid 2>/dev/null" || fail "linkprobe.exe did not end"

# Without --lang the dialog follows the user's interface language: Chinese in a Chinese session.
(cd "$work/run" && LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 exec "$wine" "$win_bin/linkprobe.exe" \
  --broadcast 127.255.255.255 --device-port "$port" --local-port 0) </dev/null \
  >"$work/dialog-zh.log" 2>&1 &
dialog_pid=$!
pids+=($dialog_pid)
described="$work/describe-zh.txt"
"$wine" "$win_bin/linkprobe-list-reader.exe" describe "$(dos_path "$described")" 30000 \
  </dev/null >>"$work/reader.log" 2>&1 || fail "describe zh: the reader failed"
cp "$described" "$artifacts/"
check_describe "$described" zh
"$wine" "$win_bin/linkprobe-list-reader.exe" close 10000 </dev/null >>"$work/reader.log" 2>&1 ||
  fail "the Chinese dialog did not close"
wait_for 50 bash -c "! kill -0 $dialog_pid 2>/dev/null" || fail "linkprobe.exe (Chinese) did not end"
echo "run_dialog_under_wine: the dialog listed the four bridges in English with a shared address tinted, described every control, read one and closed, and showed Chinese in a Chinese session; screenshot $shot"
