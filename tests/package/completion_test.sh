#!/usr/bin/env bash
# The bash completion of linkprobe-cli against the program's own --help: every command, every
# global option and every command's options are offered, nothing else; option values are
# skipped when finding the command; files, work modes and 'auto' complete where they belong.
# Usage: completion_test.sh PATH/TO/linkprobe-cli PATH/TO/completion
set -uo pipefail
cli=$1
# shellcheck source=/dev/null
source "$2"

failures=0
check() {  # check NAME EXPECTED ACTUAL (newline-separated, compared sorted)
  local expected actual
  expected=$(sort -u <<<"$2")
  actual=$(sort -u <<<"$3")
  if [[ $expected == "$actual" ]]; then
    echo "ok: $1"
  else
    echo "FAIL: $1"$'\n'"  expected: ${expected//$'\n'/ }"$'\n'"  offered:  ${actual//$'\n'/ }"
    failures=$((failures + 1))
  fi
}

# Offers for a command line; the last word (empty after a trailing space) is being completed.
offers() {
  local line=$1
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _linkprobe_cli linkprobe-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}"
}

# The sections of a --help text: first words of the lines in "Subcommands:", and the
# options of "Options:" but --help and -h.
help_commands() { sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$1"; }
help_options() {
  sed -n '/^Options:/,/^$/s/^  \(-[^ ]*\).*/\1/p' <<<"$1" | tr ',' '\n' | grep -vx -- '-h\|--help'
}

top_help=$("$cli" --help)
commands=$(help_commands "$top_help")
globals=$(help_options "$top_help")
[[ -n $commands && -n $globals ]] || { echo "FAIL: cannot read $cli --help"; exit 1; }
globals_long=$(grep -- '^--' <<<"$globals")$'\n--help'

check "commands" "$commands" "$(offers 'linkprobe-cli ')"
check "global options" "$globals_long" "$(offers 'linkprobe-cli --')"
while read -r command; do
  own=$(help_options "$("$cli" "$command" --help)")
  check "$command options" "$(printf '%s\n%s' "$own" "$globals_long" | grep -v '^$')" \
    "$(offers "linkprobe-cli $command -")"
done <<<"$commands"
check "values are skipped" $'read\nreboot' "$(offers 'linkprobe-cli --timeout 3 --json re')"
check "global options after the command" "--json" "$(offers 'linkprobe-cli discover --js')"

modes=$("$cli" write --help | sed -n 's/^  --mode .*work mode: //p' | tr -d ' ' | tr ',' '\n')
check "work modes" "$modes" "$(offers 'linkprobe-cli write Lobby --mode ')"
check "retry after" "auto" "$(offers 'linkprobe-cli upload Lobby --retry-after ')"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/pass.txt" "$dir/page.html"
check "password file" "$dir/pass.txt" "$(offers "linkprobe-cli --password-file $dir/pas")"
check "upload file" "$dir/page.html" "$(offers "linkprobe-cli upload Lobby $dir/pag")"
check "no files for a device" "" "$(offers "linkprobe-cli read $dir/pag")"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
