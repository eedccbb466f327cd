#!/usr/bin/env bash
# The manual pages against the programs: every option each program's --help lists (and every
# linkprobe-cli command with its options) is described in its page, and groff formats each
# page without a warning.
# Usage: man_pages_test.sh BIN_DIR MAN_DIR
set -uo pipefail
bin=$1
man=$2

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Long options in a --help text: CLI11's "Options:" column, or the dialog's usage lines.
long_options() { grep -o -- '--[a-z][a-z-]*' <<<"$1" | sort -u; }

# In the page's source a minus is written \-.
described() {  # described PAGE WORD
  local escaped=${2//-/\\-}
  grep -qF -- "$escaped" "$1"
}

check_page() {  # check_page PROGRAM HELP-TEXT...
  local program=$1 page=$man/$1.1 text option
  shift
  for text in "$@"; do
    while read -r option; do
      described "$page" "$option" || fail "$program: $option is not in $page"
    done < <(long_options "$text")
  done
  local warnings
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [[ -z $warnings ]] || fail "$page: $warnings"
  echo "checked $page"
}

check_page linkprobe "$("$bin/linkprobe" --help)"
check_page linkprobe-sim "$("$bin/linkprobe-sim" --help | sed -n '/^Options:/,$p')"
check_page linkprobe-agent "$("$bin/linkprobe-agent" --help | sed -n '/^Options:/,$p')"

cli_help=$("$bin/linkprobe-cli" --help)
helps=("$(sed -n '/^Options:/,/^$/p' <<<"$cli_help")")
# Each command heads an entry of the COMMANDS section.
commands_section=$(sed -n '/^\.SH COMMANDS/,/^\.SH [^C]/p' "$man/linkprobe-cli.1")
while read -r command; do
  # In the page's source a minus is written \-.
  grep -q "^\.B[IR]\? ${command//-/\\\\-}\( \|$\)" <<<"$commands_section" ||
    fail "linkprobe-cli: the command $command is not in its page"
  helps+=("$(sed -n '/^Options:/,$p' <<<"$("$bin/linkprobe-cli" "$command" --help)")")
done < <(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$cli_help")
check_page linkprobe-cli "${helps[@]}"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
