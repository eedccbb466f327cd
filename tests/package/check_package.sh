#!/usr/bin/env bash
# The package tier: builds the Debian package (scripts/package.sh), checks it with lintian
# (errors fail), checks its owners, modes, contents and dependencies, unpacks it into a
# temporary root and runs every program from there: --version, and the dialog on Qt's
# offscreen platform against the packaged simulator, ended by SIGTERM (exit 128 + 15).
# It starts programs that send (to 127.255.255.255 only): run it inside a private network
# namespace, as scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ip -o link show | grep -qv ': lo:'; then
  echo "check_package: run inside a private network namespace (only lo)" >&2
  exit 2
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

deb=$(scripts/package.sh | tail -n 1)
echo "package: $deb"
version=$(dpkg-deb -f "$deb" Version)
[[ $(basename "$deb") == "linkprobe_${version}_amd64.deb" ]] || fail "file name $(basename "$deb")"

echo "== lintian"
if lintian --fail-on error --info "$deb"; then pass "lintian: no error"; else fail "lintian"; fi

echo "== control fields"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6widgets6 libqt6core6 libcpp-httplib0.11; do
  [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] ||
    fail "Depends lacks $lib (dpkg-shlibdeps)"
done
[[ $(dpkg-deb -f "$deb" Section) == net ]] || fail "Section is not net"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "no Maintainer"

echo "== owners, modes and contents"
listing=$(dpkg-deb -c "$deb")
# Every entry root-owned; programs and directories 0755, everything else 0644.
while read -r mode owner _ _ _ path _; do
  [[ $owner == root/root ]] || fail "$path owned by $owner"
  case $path in
    */) want=drwxr-xr-x ;;
    ./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [[ $mode == "$want" ]] || fail "$path has mode $mode, not $want"
done <<<"$listing"
expected=(
  usr/bin/linkprobe usr/bin/linkprobe-cli usr/bin/linkprobe-sim
  usr/share/applications/linkprobe.desktop
  usr/share/metainfo/org.linkprobe.linkprobe.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/linkprobe.svg
  usr/share/man/man1/linkprobe.1.gz usr/share/man/man1/linkprobe-cli.1.gz
  usr/share/man/man1/linkprobe-sim.1.gz
  usr/bin/linkprobe-agent usr/share/man/man1/linkprobe-agent.1.gz
  lib/systemd/system/linkprobe-agent.service etc/linkprobe/agent.conf
  usr/share/doc/linkprobe/prometheus/linkprobe-alerts.yml
  usr/share/bash-completion/completions/linkprobe-cli
  usr/share/doc/linkprobe/copyright usr/share/doc/linkprobe/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/linkprobe.png")
done
for path in "${expected[@]}"; do
  grep -q " \./$path\$" <<<"$listing" || fail "the package lacks /$path"
done

root=$(mktemp -d)
sim_pid=""
dialog_pid=""
cleanup() {
  [[ -n $dialog_pid ]] && kill -KILL "$dialog_pid" 2>/dev/null
  [[ -n $sim_pid ]] && kill -KILL "$sim_pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin

echo "== files from the unpacked root"
for size in 16 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/linkprobe.png
  [[ $(file -b "$png") == "PNG image data, $size x $size,"* ]] || fail "$png: $(file -b "$png")"
done
for program in linkprobe linkprobe-cli linkprobe-sim linkprobe-agent; do
  file -b "$bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
  warnings=$(zcat "$root/usr/share/man/man1/$program.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
  [[ -z $warnings ]] || fail "man page of $program: $warnings"
done
if desktop-file-validate "$root/usr/share/applications/linkprobe.desktop"; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate"
fi
if appstreamcli validate --no-net "$root/usr/share/metainfo/org.linkprobe.linkprobe.metainfo.xml"
then
  pass "appstreamcli validate"
else
  fail "appstreamcli validate"
fi

echo "== --version of the unpacked programs (no display)"
for program in linkprobe linkprobe-cli linkprobe-sim linkprobe-agent; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/$program" --version) &&
    [[ $out == "$program $version" ]] && pass "$program --version: $out" ||
    fail "$program --version printed '$out'"
done

echo "== the dialog from the unpacked root, offscreen, against the packaged simulator"
log=$root/sim.log
sim_out=$root/sim.out
"$bin/linkprobe-sim" --port 0 --log "$log" >"$sim_out" &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening udp .*:\([0-9]*\)$/\1/p' "$sim_out")
  [[ -n $port ]] && break
  sleep 0.1
done
if [[ -z $port ]]; then
  fail "the simulator did not start"
else
  QT_QPA_PLATFORM=offscreen "$bin/linkprobe" --broadcast 127.255.255.255 \
    --device-port "$port" --local-port 0 &
  dialog_pid=$!
  # Up once two discovery rounds have reached the simulator: the dialog's timer runs in its
  # event loop. Bounded: at most 15 s.
  up=0
  for _ in $(seq 150); do
    if (($(grep -c '^RX ' "$log" 2>/dev/null || true) >= 2)); then
      up=1
      break
    fi
    kill -0 "$dialog_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ((up)); then
    pass "the dialog is up and discovering"
    kill -TERM "$dialog_pid"
    status=0
    wait "$dialog_pid" || status=$?
    dialog_pid=""
    if ((status == 128 + 15)); then pass "SIGTERM: exit $status"; else fail "SIGTERM: exit $status"; fi
  else
    fail "the dialog sent no discovery requests"
  fi
  kill -TERM "$sim_pid"
  status=0
  wait "$sim_pid" || status=$?
  sim_pid=""
  ((status == 0)) || fail "the simulator ended with $status"
fi

if ((failures)); then
  echo "check_package: $failures failure(s)" >&2
  exit 1
fi
echo "check_package: all passed"
