#!/usr/bin/env bash
# Packs the cross-built Windows programs of build/windows (scripts/build-windows.sh runs this
# after the build): the zip linkprobe-windows-<version>.zip, for people who do not install,
# and the installer linkprobe-<version>-x64.msi, built by wixl from
# packaging/windows/linkprobe.wxs. Both hold the three programs, README.txt and LICENSE.txt.
#
# usage: package-windows.sh [--version MAJOR.MINOR.BUILD] [--out DIR]
#   --version  the version the packages carry instead of the build's own (version.h); the
#              programs inside still report theirs. The wine tier builds a higher one to test
#              an upgrade (it installs both inside a private network namespace; this script
#              runs no Windows program and starts no wine server).
#   --out      where the packages go (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build/windows
header=$build/generated/linkprobe/version.h
out=$build
version=

die() {
  echo "package-windows: $*" >&2
  exit 1
}
while (($#)); do
  case $1 in
    --version) (($# >= 2)) || die "--version needs a value"; version=$2; shift 2 ;;
    --out) (($# >= 2)) || die "--out needs a value"; out=$2; shift 2 ;;
    *) die "unknown argument: $1" ;;
  esac
done

# The version every program reports, from the header the build generated for them.
if [[ -z $version ]]; then
  [[ -f $header && ! -L $header ]] || die "$header is missing: run scripts/build-windows.sh"
  version=$(head -c 4096 "$header" | sed -n 's/^#define LINKPROBE_VERSION "\(.*\)"$/\1/p' | head -1)
fi
# Windows Installer compares three fields, at most 255.255.65535.
if ! [[ $version =~ ^(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,4})$ ]] ||
  ((BASH_REMATCH[1] > 255 || BASH_REMATCH[2] > 255 || BASH_REMATCH[3] > 65535)); then
  die "version '${version:0:40}' is not MAJOR.MINOR.BUILD within 255.255.65535"
fi

bin=$build/bin
icon=$build/win32/linkprobe.ico
for file in "$bin/linkprobe.exe" "$bin/linkprobe-cli.exe" "$bin/linkprobe-sim.exe" "$icon"; do
  [[ -f $file ]] || die "$file is not built (scripts/build-windows.sh)"
done
for tool in zip wixl uuidgen; do
  command -v $tool >/dev/null 2>&1 || die "$tool is not installed (scripts/setup.sh)"
done
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d "$build/package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Text files for Windows: CRLF line ends.
crlf() { sed 's/\r$//; s/$/\r/'; }

# The zip: one folder named after the release.
stage=$work/linkprobe-windows-$version
mkdir -p "$stage"
cp "$bin/linkprobe.exe" "$bin/linkprobe-cli.exe" "$bin/linkprobe-sim.exe" "$stage/"
sed "s/@VERSION@/$version/" scripts/windows-readme.txt | crlf >"$stage/README.txt"
crlf <packaging/windows/LICENSE.txt >"$stage/LICENSE.txt"
zip_file=$out/linkprobe-windows-$version.zip
rm -f "$zip_file"
(cd "$work" && zip -q -r "$zip_file" "linkprobe-windows-$version")
echo "== $zip_file: $(cd "$stage" && ls | tr '\n' ' ')"

# The installer: the same files and the dialog's icon (for its shortcut and its entry under
# installed programs).
wxs=packaging/windows/linkprobe.wxs
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$wxs")
[[ $upgrade_code =~ ^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$ ]] || die "no upgrade code in $wxs"
product_code=$(uuidgen --sha1 --namespace "$upgrade_code" --name "linkprobe $version")
cp "$icon" "$stage/"
msi=$out/linkprobe-$version-x64.msi
rm -f "$msi"
# wixl takes source files by relative path only: it runs in the staging folder.
(cd "$stage" && wixl --arch x64 -D Version="$version" -D ProductCode="${product_code^^}" \
  -D SourceDir=. -o "$msi" "$root/$wxs")
echo "== $msi"
