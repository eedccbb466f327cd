# Shared by the wine tier's scripts (sourced): the namespace test and the check report. Each
# script calls other_links before any wine program runs and moves itself into a private
# network namespace (unshare --net) when the host's interfaces are visible, so the wine server
# always starts inside one.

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
