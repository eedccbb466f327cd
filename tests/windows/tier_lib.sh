# Shared by the wine tier's scripts (sourced): the namespace test and the check report.

# Every interface but loopback; ip failing counts as one (not isolated). ip's output is read
# whole first: piped into grep -q, ip could die of SIGPIPE and, under pipefail, the host's
# interfaces would count as none.
other_links() {
  local links
  links=$(ip -o link show) || { echo "ip link failed"; return; }
  grep -v ': lo:' <<<"$links" || true
}

failures=0
pass() { echo "  ok    $*"; }
fail() {
  echo "  FAIL  $*"
  failures=$((failures + 1))
}
