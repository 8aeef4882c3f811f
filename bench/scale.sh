#!/usr/bin/env bash
# Scale runs, timed as whole processes with /usr/bin/time -v (wall time and peak memory):
#   1. 1,000,000 records of 10,000 taxa: tx.ls, r.bay, and one search replicate on a balanced tree of them;
#   2. 100 trees of 500 terminals (3,000 occupied pixels) searched at once.
#   3. deep trees: a comb of 1,000,000 terminals read, evaluated and drawn; one search replicate on a comb
#      of 20,000 terminals.
# usage: bench/scale.sh [BUILD_DIR] [WORK_DIR]   (defaults: build, /tmp/ranmor-scale)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "${1:-build}")
work=${2:-/tmp/ranmor-scale}
ranmor=$build/cli/ranmor
mkdir -p "$work/million" "$work/hundred" "$work/comb1m" "$work/comb20k"

measure() {  # measure LABEL COMMAND...: prints the label, wall time and peak memory
  local label=$1; shift
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt" || { cat "$work/time.txt"; return 1; }
  printf '%-44s %10s s %8.1f MB\n' "$label" \
    "$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = t[n] + (n > 1 ? t[n-1] * 60 : 0); print s}' "$work/time.txt")" \
    "$(awk -F': ' '/Maximum resident set size/ {print $2 / 1024}' "$work/time.txt")"
}

# 10,000 taxa of 100 records each, scattered over a band of the southern hemisphere; each taxon's records
# fall in a few neighbouring pixels, so ranges overlap their neighbours'.
cd "$work/million"
awk 'BEGIN {
  srand(7); print "Name\tLongitude\tLatitude\tCatalog"
  for (t = 0; t < 10000; t++) {
    lon0 = -179 + (t * 37 % 355); lat0 = -60 + (t * 13 % 100)
    for (r = 0; r < 100; r++)
      printf "Taxon %05d\t%.4f\t%.4f\tc%d\n", t, lon0 + rand() * 3, lat0 + rand() * 3, t * 100 + r
  }
}' >records.tab
# A balanced tree over the 10,000 taxa: node ids n0, n1, ... in preorder.
awk 'function node(lo, hi, anc,   id, mid) {
       id = "n" (next_id++)
       if (hi - lo == 1) { printf "big\t%s\t%s\t1\tTaxon %05d\n", id, anc, lo; return }
       printf "big\t%s\t%s\t1\t\n", id, anc
       mid = int((lo + hi) / 2); node(lo, mid, id); node(mid, hi, id)
     }
     BEGIN { print "Tree\tNode\tAncestor\tLength\tTerminal"; next_id = 0; node(0, 10000, "-1") }' >trees.tab
echo "case 1: $(($(wc -l <records.tab) - 1)) records, $("$ranmor" tx.ls | wc -l) taxa, $(($(wc -l <trees.tab) - 1)) tree nodes"
measure "tx.ls (read 1,000,000 records)" "$ranmor" tx.ls
measure "r.bay (raster without fill, two files)" "$ranmor" r.bay out
measure "ev.flip -r 1 -p 1 (one replicate, 10,000 taxa)" "$ranmor" ev.flip -r 1 -p 1 --seed 1 -o recs.tab
measure "ev.eval of the result" "$ranmor" ev.eval -i recs.tab

cd "$work/hundred"
"$build/bench/gendata" . 500 3000 balanced 100 1
echo "case 2: $("$ranmor" tr.ls | wc -l) trees of 500 terminals, 3,000 occupied pixels"
measure "ev.flip -r 2 (100 trees at once)" "$ranmor" ev.flip -r 2 -o recs.tab
measure "ev.flip -r 2 --seed 1 -p 4 (100 trees)" "$ranmor" ev.flip -r 2 -p 4 --seed 1 -o recs.tab

# A comb of N terminals (taxa t0 ... over 100 pixels for the big one, random pixels for the other).
comb() {  # comb N: trees.tab of a comb with N terminals
  awk -v n="$1" 'BEGIN {
    print "Tree\tNode\tAncestor\tTerminal"; print "comb\tn0\t-1\t"; anc = "n0"
    for (i = 0; i < n - 1; i++) {
      printf "comb\tl%d\t%s\tt%d\n", i, anc, i
      if (i < n - 2) { printf "comb\tn%d\t%s\t\n", i + 1, anc; anc = "n" (i + 1) }
      else printf "comb\tl%d\t%s\tt%d\n", i + 1, anc, i + 1
    }
  }' >trees.tab
}
cd "$work/comb1m"
awk 'BEGIN { print "Name\tLongitude\tLatitude"
  for (i = 0; i < 1000000; i++) printf "t%d\t%d.5\t%d.5\n", i, -170 + (i % 100), -40 + int(i / 100) % 10 }' >records.tab
comb 1000000
printf 'Tree\tID\tNode\tEvent\tSet\ncomb\tx\tn0\tv\t*\n' >in.tab
echo "case 3: a comb of 1,000,000 terminals"
measure "tr.ls (read the comb)" "$ranmor" tr.ls
measure "ev.eval (evaluate it)" "$ranmor" ev.eval -i in.tab
measure "ev.tree (draw it, two SVG files)" "$ranmor" ev.tree -i in.tab
cd "$work/comb20k"
awk 'BEGIN { srand(3); print "Name\tLongitude\tLatitude"
  for (i = 0; i < 20000; i++) printf "t%d\t%d.5\t%d.5\n", i, -170 + int(rand() * 300), -40 + int(rand() * 60) }' >records.tab
comb 20000
measure "ev.flip -r 1 -p 1 (comb of 20,000 terminals)" "$ranmor" ev.flip -r 1 -p 1 --seed 1 -o recs.tab
