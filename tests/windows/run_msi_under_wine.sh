#!/usr/bin/env bash
# The Windows installer, build/windows/linkprobe-<version>-x64.msi, under wine: in a private
# network namespace (it makes its own when started elsewhere) and a new wine prefix whose
# wine server starts and stops here.
#   1. its tables (msiinfo): the fixed upgrade code, the version of version.h, a per-machine
#      64-bit install under Program Files, the Start-menu shortcut to the dialog with its
#      icon, and nothing that writes elsewhere (registry, services, environment, actions);
#   2. a silent install (msiexec /i /qn): the files built, the shortcut, the entry under
#      installed programs, linkprobe-cli.exe --version from the installed folder, and nothing
#      else on drive C;
#   3. a package of a higher version (scripts/package-windows.sh --version) installed over it:
#      one entry left, the newer one, with the newer files; the older package then refuses;
#   4. a silent removal (msiexec /x /qn): folder, shortcut and entry gone, drive C as before.
# Exit status 0 when all passed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

# Wine's sockets belong to the wine server: started anywhere but in a private network
# namespace, the script moves itself into one of its own before the server starts.
source tests/windows/tier_lib.sh
if [[ -n $(other_links) ]]; then
  exec unshare --net --mount -- bash -c 'ip link set lo up; exec "$0" "$@"' "$0" "$@"
fi
ip link set lo up
if [[ -n $(other_links) ]]; then
  echo "run_msi_under_wine: not in a private network namespace; refusing to start a wine server" >&2
  exit 1
fi

# Every release carries this upgrade code: a package with another one would install beside
# the released versions instead of replacing them.
upgrade_code='{6F4BA032-29F0-487C-BB66-25328C8C5CE1}'
build=$root/build/windows
version=$(head -c 4096 "$build/generated/linkprobe/version.h" |
  sed -n 's/^#define LINKPROBE_VERSION "\([0-9]*\.[0-9]*\.[0-9]*\)"$/\1/p')
[[ -n $version ]] || { echo "run_msi_under_wine: no version in $build (scripts/build-windows.sh)" >&2; exit 1; }
msi=$build/linkprobe-$version-x64.msi
newer_version=${version%.*}.$((10#${version##*.} + 1))
for tool in wine wineboot wineserver winepath msiinfo; do
  command -v $tool >/dev/null || { echo "run_msi_under_wine: $tool is not installed (scripts/setup.sh)" >&2; exit 1; }
done
[[ -f $msi ]] || { echo "run_msi_under_wine: $msi is not built (scripts/build-windows.sh)" >&2; exit 1; }

work=$(mktemp -d "$build/msi-tier.XXXXXX")
# No Mono or Gecko installers, and no menu entries on the Linux desktop for the shortcut.
export WINEPREFIX=$work/prefix WINEDEBUG=-all LANG=C.UTF-8 \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# The data rows of one table, none when the package has no such table (msiinfo export prints
# the column names, types and key first, and writes binary columns to files in the current
# folder: it runs in the work folder).
table() { { (cd "$work" && msiinfo export "$1" "$2" 2>/dev/null) || true; } | tail -n +4 | tr -d '\r'; }
property() { table "$1" Property | awk -F '\t' -v p="$2" '$1 == p { print $2 }'; }

echo "== the package of a higher version, $newer_version"
scripts/package-windows.sh --version "$newer_version" --out "$work/newer" >"$work/newer.log" 2>&1 ||
  { cat "$work/newer.log" >&2; exit 1; }
newer_msi=$work/newer/linkprobe-$newer_version-x64.msi

echo "== the tables of linkprobe-$version-x64.msi"
check "upgrade code $upgrade_code in both packages" \
  test "$(property "$msi" UpgradeCode)|$(property "$newer_msi" UpgradeCode)" = "$upgrade_code|$upgrade_code"
check "product version $version (from version.h), $newer_version in the other" \
  test "$(property "$msi" ProductVersion)|$(property "$newer_msi" ProductVersion)" = "$version|$newer_version"
old_code=$(property "$msi" ProductCode)
new_code=$(property "$newer_msi" ProductCode)
check "each version is a product of its own ($old_code, $new_code)" \
  test -n "$old_code" -a -n "$new_code" -a "$old_code" != "$new_code"
# Installing this package removes every older version of the product (attributes 1: their
# features migrate) and only detects a newer one (2), which its launch condition refuses.
check "the upgrade table replaces older versions and detects newer ones" \
  test "$(table "$msi" Upgrade | cut -f 1-3,5 | sort)" = "$(printf '%s\t\t%s\t1\n%s\t%s\t\t2' \
    "$upgrade_code" "$version" "$upgrade_code" "$version" | sort)"
check "per machine (ALLUSERS 1), 64-bit (x64 template)" \
  test "$(property "$msi" ALLUSERS)|$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')" = "1|x64;1033"
check "its folder is Program Files (64-bit)\\linkprobe" \
  grep -qx "$(printf 'INSTALLDIR\tProgramFiles64Folder\tlinkprobe')" <(table "$msi" Directory)
check "five files, every component 64-bit" \
  test "$(table "$msi" File | cut -f 3 | sort | tr '\n' ' ')|$(table "$msi" Component | cut -f 4 | sort -u)" = \
  "LICENSE.txt README.txt linkprobe-cli.exe linkprobe-sim.exe linkprobe.exe |256"
shortcut=$(table "$msi" Shortcut)
check "one shortcut: Start menu, the dialog in the user's data folder, its icon" \
  test "$(echo "$shortcut" | cut -f 2,3,5,6,9 | tr '\t' ' ')" = "ProgramMenuFolder linkprobe [#linkprobe.exe] --data-folder linkprobe.ico"
check "the icon is in the package, also for the installed-programs entry" \
  test "$(table "$msi" Icon | cut -f 1)|$(property "$msi" ARPPRODUCTICON)" = "linkprobe.ico|linkprobe.ico"
check "the packaged icon is the one the build drew" \
  cmp -s "$work/Icon/Icon.linkprobe.ico" "$build/win32/linkprobe.ico"
writes_elsewhere=
for t in Registry RemoveRegistry Environment IniFile ServiceInstall CustomAction CreateFolder \
  DuplicateFile MoveFile; do
  rows=$(table "$msi" $t | wc -l)
  ((rows == 0)) || writes_elsewhere+=" $t: $rows rows"
done
check "nothing in the registry, services, environment, INI files, custom actions or copies$writes_elsewhere" \
  test -z "$writes_elsewhere"

echo "== wine: a new prefix, the wine server inside this namespace"
mkdir -p "$WINEPREFIX"
wineserver -p
timeout 300 wineboot -i >"$work/wineboot.log" 2>&1
drive=$WINEPREFIX/drive_c
folder=$drive/Program\ Files/linkprobe

# Every file on drive C but those Windows keeps for itself: the installer's cache of packages
# and wine's device setup files (written in the background after the prefix is made).
files_on_c() {
  (cd "$drive" && find . -path ./windows/Installer -prune -o -path ./windows/inf -prune -o -print) | sort
}
# msiexec with a verbose log; wine passes on only the low 8 bits of its exit status.
run_msiexec() {  # run_msiexec LOG ARGS...
  local log=$1
  shift
  timeout 180 wine msiexec "$@" /qn /l*v "$(winepath -w "$log")" </dev/null >"$log.out" 2>&1
}
# A silent install or removal that must succeed. The log names every action run: ACTION
# (InstallFiles, RemoveFiles) must be among them.
msiexec_step() {  # msiexec_step DESCRIPTION LOG ACTION ARGS...
  local what=$1 log=$2 action=$3 code=0
  shift 3
  run_msiexec "$log" "$@" || code=$?
  if ((code == 0)) && grep -q "Action start .*: $action\.\$" "$log"; then
    pass "$what"
  else
    fail "$what (exit status $code)"
    tail -n 40 "$log" >&2
  fi
}
entries() {  # the code of every product wine lists under installed programs named linkprobe
  timeout 60 wine uninstaller --list </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/|||linkprobe$//p'
}
entry_value() {  # entry_value PRODUCT_CODE NAME
  timeout 60 wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" \
    /v "$2" </dev/null 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
shortcuts() { (cd "$drive" && find . -iname 'linkprobe.lnk'); }

files_on_c >"$work/before"

echo "== msiexec /i linkprobe-$version-x64.msi /qn"
msiexec_step "installed silently" "$work/install.log" InstallFiles /i "$(winepath -w "$msi")"
for program in linkprobe linkprobe-cli linkprobe-sim; do
  cmp -s "$build/bin/$program.exe" "$folder/$program.exe" || fail "$program.exe is not the one built"
done
check "the three programs as built, README.txt and LICENSE.txt in Program Files\\linkprobe" \
  test "$(ls "$folder" | tr '\n' ' ')" = "LICENSE.txt README.txt linkprobe-cli.exe linkprobe-sim.exe linkprobe.exe "
check "README.txt names $version, LICENSE.txt reserves all rights" \
  bash -c 'head -n 1 "$1" | grep -q "^linkprobe $2 for Windows" && grep -q "All rights reserved" "$3"' \
  _ "$folder/README.txt" "$version" "$folder/LICENSE.txt"
# Wine's installer resolves ProgramMenuFolder to the user's Start menu even for a per-machine
# package; Windows takes the all-users one (ProgramData). Either is a Start menu.
lnk=$(shortcuts)
check "one Start-menu shortcut ($lnk)" test "${lnk%/Start Menu/Programs/linkprobe.lnk}" != "$lnk"
# The shortcut's texts (8-bit and UTF-16): its target, and its icon, which the installer keeps
# in its cache of the product.
lnk_texts=$({ strings -a "$drive/$lnk"; strings -a -e l "$drive/$lnk"; } 2>/dev/null || true)
icon_copy='C:\windows\Installer\'$old_code'\linkprobe.ico'
check "the shortcut starts the installed dialog with the built icon" bash -c \
  'grep -qF "C:\Program Files\linkprobe\linkprobe.exe" <<<"$1" && grep -qF -- "--data-folder" <<<"$1" &&
    grep -qF "$2" <<<"$1" &&
    cmp -s "$(winepath -u "$2")" "$3"' _ "$lnk_texts" "$icon_copy" "$build/win32/linkprobe.ico"
files_on_c >"$work/installed"
added=$(comm -13 "$work/before" "$work/installed" | tr '\n' '|')
check "nothing else written on drive C" test "$added" = \
  "./Program Files/linkprobe|./Program Files/linkprobe/LICENSE.txt|./Program Files/linkprobe/README.txt|./Program Files/linkprobe/linkprobe-cli.exe|./Program Files/linkprobe/linkprobe-sim.exe|./Program Files/linkprobe/linkprobe.exe|$lnk|"
check "one entry under installed programs: $old_code" test "$(entries)" = "$old_code"
check "the entry's version, publisher and help link" test \
  "$(entry_value "$old_code" DisplayVersion)|$(entry_value "$old_code" Publisher)|$(entry_value "$old_code" HelpLink)" = \
  "$version|$(property "$msi" Manufacturer)|$(property "$msi" ARPHELPLINK)"
out=$work/cli-version
timeout 60 wine 'C:\Program Files\linkprobe\linkprobe-cli.exe' --version </dev/null >"$out" 2>&1 || true
check "C:\\Program Files\\linkprobe\\linkprobe-cli.exe --version: $(tr -d '\r' <"$out" | head -c 200)" \
  test "$(tr -d '\r' <"$out")" = "linkprobe-cli $version"

echo "== msiexec /i linkprobe-$newer_version-x64.msi /qn over it"
msiexec_step "installed silently over $version" "$work/upgrade.log" InstallFiles \
  /i "$(winepath -w "$newer_msi")"
check "one entry left, the newer: $new_code $newer_version" \
  test "$(entries)|$(entry_value "$new_code" DisplayVersion)" = "$new_code|$newer_version"
check "the older entry is gone" test -z "$(entry_value "$old_code" DisplayVersion)"
check "the newer files: README.txt names $newer_version, the programs are in place" \
  bash -c 'head -n 1 "$1/README.txt" | grep -q "^linkprobe $2 for Windows" &&
    cmp -s "$3/linkprobe.exe" "$1/linkprobe.exe" && cmp -s "$3/linkprobe-cli.exe" "$1/linkprobe-cli.exe"' \
  _ "$folder" "$newer_version" "$build/bin"
check "still one shortcut" test "$(shortcuts)" = "$lnk"

echo "== msiexec /i linkprobe-$version-x64.msi /qn over the newer"
if run_msiexec "$work/downgrade.log" /i "$(winepath -w "$msi")"; then
  fail "the older package installed over the newer"
# Wine's log leaves out the condition's message: it found the newer product and stopped at
# the launch conditions, before installing any file (an install's log names InstallFiles).
elif grep -q "^Found application: $new_code" "$work/downgrade.log" &&
  grep -q 'Action start .*: LaunchConditions\.$' "$work/downgrade.log" &&
  ! grep -q 'Action start .*: InstallFiles\.$' "$work/downgrade.log"; then
  pass "the older package finds the newer and refuses at its launch condition"
else
  fail "the older package failed for another reason"; tail -n 40 "$work/downgrade.log" >&2
fi
check "the newer stays alone" test "$(entries)" = "$new_code"

echo "== msiexec /x linkprobe-$newer_version-x64.msi /qn"
msiexec_step "removed silently" "$work/remove.log" RemoveFiles /x "$(winepath -w "$newer_msi")"
check "no folder, no shortcut, no entry" \
  test "$([[ -e $folder ]] && echo folder)$(shortcuts)$(entries)" = ""
files_on_c >"$work/removed"
check "drive C as before the install" diff "$work/before" "$work/removed"

if ((failures > 0)); then
  echo "== installer: $failures failed"
  exit 1
fi
echo "== installer: all passed"
