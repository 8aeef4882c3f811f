#!/usr/bin/env bash
# Reading a reconstruction table of many trees: TREES trees of two terminals in trees.tab (default
# 20,000), ten reconstructions of each in the table, read by ev.eval and ev.sum, timed as whole processes
# with /usr/bin/time -v (wall time and peak memory). Each reconstruction names its tree once, so the time
# goes into finding trees by their IDs and building the initial reconstructions.
# usage: bench/tables.sh [BUILD_DIR] [WORK_DIR] [TREES]   (defaults: build, /tmp/ranmor-tables, 20000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "${1:-build}")
work=${2:-/tmp/ranmor-tables}
trees=${3:-20000}
ranmor=$build/cli/ranmor
rm -rf "$work" && mkdir -p "$work" && cd "$work"

measure() {  # measure LABEL COMMAND...: prints the label, wall time and peak memory
  local label=$1; shift
  /usr/bin/time -v "$@" >/dev/null 2>time.txt || { cat time.txt; return 1; }
  printf '%-24s %8s s %8.1f MB\n' "$label" \
    "$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = t[n] + (n > 1 ? t[n-1] * 60 : 0); print s}' time.txt)" \
    "$(awk -F': ' '/Maximum resident set size/ {print $2 / 1024}' time.txt)"
}

printf 'Name\tLongitude\tLatitude\nTaxon a\t10\t10\nTaxon b\t20\t20\n' >records.tab
awk -v n="$trees" 'BEGIN {
  print "Tree\tNode\tAncestor\tTerminal" >"trees.tab"
  print "Tree\tID\tNode\tEvent\tSet" >"recs.tab"
  for (t = 0; t < n; t++) {
    printf "t%d\t0\t-1\t\nt%d\t1\t0\tTaxon a\nt%d\t2\t0\tTaxon b\n", t, t, t >"trees.tab"
    for (r = 0; r < 10; r++) printf "t%d\tr%d\t0\tv\t*\n", t, r >"recs.tab"
  }
}'
echo "$trees trees, $((trees * 10)) reconstructions"
measure "ev.eval -i recs.tab" "$ranmor" ev.eval -q -i recs.tab -o eval.tab
measure "ev.sum -i recs.tab" "$ranmor" ev.sum -q -i recs.tab -o sum.tab
