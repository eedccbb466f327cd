#!/usr/bin/env bash
# Checks every project include against the room table in LAYERS: a room includes only the
# rooms its line names (and itself), and an internal header only from its own room or from
# tests/ (white-box tests may reach inside). Prints each violation as file:line and exits 1 when there is any.
# Usage: scripts/check-layers.sh [ROOT] (default: the repository this script is in).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
table="$root/LAYERS"
if [[ ! -f $table ]]; then
  echo "check-layers: no table at $table" >&2
  exit 2
fi
cd "$root"

# The sources: what git tracks below ROOT (build trees and fetched packages stay out), or
# every C/C++ source below ROOT outside a repository.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list_sources() { git ls-files -co --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.c'; }
else
  list_sources() { find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) \
    -not -path './build/*' -not -path '*/node_modules/*' | sed 's|^\./||'; }
fi

list_sources | awk -v table="$table" '
  BEGIN {
    while ((getline line < table) > 0) {
      sub(/#.*/, "", line)
      if (line ~ /^[ \t]*$/) continue
      if (line ~ /^internal[ \t]/) {
        split(line, f, /[ \t]+/); internal[f[2]] = 1; continue
      }
      if (line !~ /:/) { print table ": cannot read: " line > "/dev/stderr"; bad_table = 1; continue }
      room = line; sub(/:.*/, "", room); gsub(/[ \t]/, "", room)
      rest = line; sub(/^[^:]*:/, "", rest)
      rooms[room] = 1
      n = split(rest, deps, /[ \t]+/)
      for (i = 1; i <= n; i++) if (deps[i] != "") allowed[room, deps[i]] = 1
    }
    if (bad_table) exit 2
  }
  {
    file = $0
    split(file, parts, "/")
    from = parts[1]
    if (!(from in rooms)) {
      # A source outside every room (a top-level file): nothing governs it, so say so.
      if (file ~ /\//) { printf "%s: in no room of LAYERS\n", file; violations++ }
      next
    }
    lineno = 0
    while ((getline text < file) > 0) {
      lineno++
      if (text !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
      target = text
      sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", target); sub(/".*/, "", target)
      if (target !~ /\//) continue  # a header beside the file, in its own folder
      split(target, tparts, "/")
      to = tparts[1]
      if (to == "..") { printf "%s:%d: includes %s: name it from the root\n", file, lineno, target; violations++; continue }
      if (to != from && !((from, to) in allowed)) {
        printf "%s:%d: %s/ may not include %s (LAYERS: %s)\n", file, lineno, from, target, from
        violations++
        continue
      }
      if ((target in internal) && to != from && from != "tests") {
        printf "%s:%d: %s is internal to %s/\n", file, lineno, target, to
        violations++
      }
    }
    close(file)
  }
  END {
    if (bad_table) exit 2
    if (violations) { printf "check-layers: %d include(s) the room table does not allow\n", violations; exit 1 }
  }
'
