#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 into build/windows: linkprobe-cli.exe,
# linkprobe-sim.exe (UDP only: Debian's cpp-httplib has no Windows build), the dialog
# linkprobe.exe and the cross-built unit tests, then (scripts/package-windows.sh) the zip
# build/windows/linkprobe-windows-<version>.zip and the installer
# build/windows/linkprobe-<version>-x64.msi. Sends nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=build/windows
prefix=$root/$out/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$out"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# GoogleTest and GoogleMock from Debian's sources (/usr/src/googletest), cross-built once.
if [[ ! -f $prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
  echo "== GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$out/googletest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Dgtest_disable_pthreads=OFF "${launcher[@]}" >/dev/null
  cmake --build "$out/googletest" -j "$(nproc)"
  cmake --install "$out/googletest" >/dev/null
fi

echo "== linkprobe for Windows"
# -O2 as the Linux builds (GCC 12 at -O3 warns falsely about std::string copies).
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DLINKPROBE_WINDOWS_PREFIX="$prefix" -DLINKPROBE_BUILD_UI=OFF -DLINKPROBE_BUILD_BENCH=OFF \
  -DLINKPROBE_SYSTEM_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$out" -j "$(nproc)" ${LINKPROBE_WINDOWS_TARGETS:+--target $LINKPROBE_WINDOWS_TARGETS}

# The programs must need nothing but system DLLs.
bin=$out/bin
programs=()
for name in linkprobe linkprobe-cli linkprobe-sim; do
  [[ -f $bin/$name.exe ]] && programs+=("$bin/$name.exe")
done
system_dlls='^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|ole32|oleaut32|ws2_32|iphlpapi|msvcrt|api-ms-win-.*|ucrtbase|uxtheme|imm32|winmm|version|bcrypt|crypt32|secur32|shlwapi)\.dll$'
for exe in "${programs[@]}"; do
  while read -r dll; do
    if ! [[ ${dll,,} =~ $system_dlls ]]; then
      echo "build-windows: $exe needs $dll, which Windows does not bring" >&2
      exit 1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p')
done

# The zip and the installer, which need all three programs.
if [[ -n ${LINKPROBE_WINDOWS_TARGETS:-} ]]; then
  echo "== chosen targets only (LINKPROBE_WINDOWS_TARGETS): no zip, no installer"
else
  scripts/package-windows.sh
fi
