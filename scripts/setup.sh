#!/usr/bin/env bash
# Installs what linkprobe needs (Debian 12, as root). Safe to repeat: apt is asked only when a
# package is missing.
#   scripts/setup.sh demo   what building the programs and running the demo needs
#   scripts/setup.sh        (or `all`) that, and every test tier's and package's tools
set -euo pipefail
what=${1:-all}

# Building the programs and the demo: compilers, Qt, the simulator's libraries, a virtual
# display for machines without one.
demo_packages=(
  build-essential cmake ninja-build g++ pkg-config
  # a compiler cache: the three flavours and several checkouts share compiled objects
  ccache
  libssl-dev
  qt6-base-dev libgl1-mesa-dev fonts-wqy-microhei
  # the dialog's translations: lupdate/lrelease at build time, Qt's own strings in Chinese
  qt6-l10n-tools qt6-tools-dev qt6-translations-l10n
  libcpp-httplib-dev libcli11-dev nlohmann-json3-dev
  # the icon, rendered from packaging/linkprobe.svg at build time; zlib for the .ico packer
  librsvg2-bin zlib1g-dev
  # the site agent's metrics text format
  prometheus-cpp-dev
  # the demo without a display runs on a virtual X server
  xvfb xauth
)
# The test tiers, the benchmarks, the packages.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 nftables util-linux procps
  # fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # browser tier: headless Chromium driven from node (playwright-core, tests/browser)
  chromium nodejs fonts-noto-color-emoji
  # the Debian package (scripts/package.sh) and its checks: shared library dependencies,
  # desktop entry, AppStream metadata, lintian
  dpkg-dev desktop-file-utils appstream lintian
  # Windows programs (scripts/build-windows.sh): mingw-w64 cross compiler (posix threads) and
  # its tools, GoogleTest's sources to cross-build, zip for the package; wine for the
  # Windows tier (tests/windows/run_wine_tier.sh, which starts the wine server only inside a
  # private network namespace; installing wine here starts nothing)
  g++-mingw-w64-x86-64-posix mingw-w64-tools googletest zip wine wine64
  # the Windows dialog's screenshot under wine: an X window dump (xwd), converted to PNG
  x11-apps netpbm
  # the Windows installer (scripts/package-windows.sh): wixl builds the MSI, msitools reads its
  # tables back in the wine tier, uuidgen derives the product code from the version
  wixl msitools uuid-runtime
  # the Ansible collection's tier (tests/ansible): ansible-playbook, ansible-doc
  ansible-core
  # the site agent's tier (tests/agent): a Prometheus server scraping it, and promtool
  prometheus
)

case "$what" in
  demo) packages=("${demo_packages[@]}") ;;
  all)
    packages=("${demo_packages[@]}" "${test_packages[@]}")
    # A node from another repository may bring its own npm; Debian's is needed only without one.
    command -v npm >/dev/null 2>&1 || packages+=(npm)
    ;;
  *)
    echo "usage: $0 [demo|all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
