#!/usr/bin/env bash
# Builds the libFuzzer targets over the real libraries (clang, in build/fuzz) and runs each for SECONDS (default 60)
# on a copy of its seed corpus in fuzz/corpus/<target>, so runs add nothing to the tree.
# Prints executions and findings per target; exits 1 when any target found something. The
# inputs behind a finding are kept in build/fuzz/findings/<target>/; once the fault is fixed,
# copy the input into fuzz/corpus/<target>/ so every later run tries it again.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi
targets=(receive settings sim_request codepage)

extra=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
  extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The targets are part of the main project, built in a tree of their own with every library
# instrumented. (A tree configured from fuzz/ alone, as an older layout did, is set up anew.)
if grep -qs '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/fuzz$' build/fuzz/CMakeCache.txt; then
  rm -rf build/fuzz
fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Fuzz \
  -DLINKPROBE_BUILD_FUZZ=ON -DLINKPROBE_BUILD_UI=OFF -DLINKPROBE_BUILD_BENCH=OFF \
  -DBUILD_TESTING=OFF "${extra[@]}" >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "${targets[@]}"; do
  cp -r "fuzz/corpus/$target" "$work/corpus-$target"
  mkdir "$work/findings-$target"
  log="$work/$target.log"
  rc=0
  "build/fuzz/bin/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings-$target/" \
    "$work/corpus-$target" >"$log" 2>&1 || rc=$?
  executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  findings=$(find "$work/findings-$target" -type f | wc -l)
  echo "fuzz $target: ${executions:-?} executions, $findings findings (exit $rc)"
  if ((rc != 0 || findings > 0)); then
    status=1
    mkdir -p "build/fuzz/findings/$target"
    cp "$work/findings-$target"/* "build/fuzz/findings/$target/" 2>/dev/null || true
    cp "$log" "build/fuzz/findings/$target/fuzz.log"
    grep -E 'property broken|ERROR:|SUMMARY:' "$log" | head -n 5 >&2 || true
    echo "fuzz $target: inputs and log in build/fuzz/findings/$target/" >&2
  fi
done
exit $status
