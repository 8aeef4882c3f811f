#!/usr/bin/env bash
# A tree set end to end, each step timed as a whole process with /usr/bin/time -v (wall time and peak
# memory): 1,000 generated trees of 100 terminals (1,000 occupied pixels; the trees differ from the first
# by 20 random interchanges each), imported from one file of parenthetical trees, searched with
# `ev.flip --seed 1 -r 10`, and summarised onto the first tree with every output of `ev.sum` (a tr.in
# that reads one tree per file is run once per tree instead).
# usage: bench/treeset.sh [BUILD_DIR] [WORK_DIR] [TREES]   (defaults: build, /tmp/ranmor-treeset, 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(readlink -f "${1:-build}")
work=${2:-/tmp/ranmor-treeset}
trees=${3:-1000}
ranmor=$build/cli/ranmor
rm -rf "$work" && mkdir -p "$work/gen" "$work/set"

measure() {  # measure LABEL COMMAND...: prints the label, wall time and peak memory
  local label=$1; shift
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt" || { cat "$work/time.txt"; return 1; }
  printf '%-52s %10s s %8.1f MB\n' "$label" \
    "$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = t[n] + (n > 1 ? t[n-1] * 60 : 0); print s}' "$work/time.txt")" \
    "$(awk -F': ' '/Maximum resident set size/ {print $2 / 1024}' "$work/time.txt")"
}

"$build/bench/gendata" "$work/gen" 100 1000 balanced "$trees" 1 0 dense 20
cp "$work/gen/records.tab" "$work/set/"
cp "$root/example/world.jpg" "$work/set/"
# The generated trees as one file of parenthetical trees, in the order of the table.
awk -F'\t' 'NR > 1 {
    if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
    key = $1 SUBSEP $2; kids[$1 SUBSEP $3] = kids[$1 SUBSEP $3] " " $2
    len[key] = $4; term[key] = $5; if ($3 == "-1") rootOf[$1] = $2
  }
  function newick(t, v,   s, k, m, i) {
    if (term[t SUBSEP v] != "") return term[t SUBSEP v] ":" len[t SUBSEP v]
    m = split(substr(kids[t SUBSEP v], 2), k, " "); s = "("
    for (i = 1; i <= m; i++) s = s (i > 1 ? "," : "") newick(t, k[i])
    return s ")" (v == rootOf[t] ? "" : ":" len[t SUBSEP v])
  }
  END { for (i = 1; i <= n; i++) print newick(order[i], rootOf[order[i]]) ";" }' "$work/gen/trees.tab" >"$work/set/set.tre"

cd "$work/set"
echo "$trees trees of 100 terminals, 1,000 occupied pixels, $(nproc) processors"
if "$ranmor" help tr.in 2>&1 | grep -q -- --burnin; then
  measure "tr.in -i set.tre (one file, $trees trees)" "$ranmor" tr.in -i set.tre set
else
  # A tr.in that reads one tree per file: one run per tree, each rewriting trees.tab.
  split -l 1 -a 5 -d set.tre one.
  measure "tr.in, one run per tree ($trees runs)" bash -c \
    'i=0; for f in one.*; do i=$((i + 1)); "$0" tr.in -i "$f" "set.$i" || exit 1; done' "$ranmor"
  rm -f one.*
fi
measure "ev.flip --seed 1 -r 10" "$ranmor" ev.flip --seed 1 -r 10 -o recs.tab
echo "reconstruction table: $(($(wc -l <recs.tab) - 1)) rows, $(du -m recs.tab | cut -f1) MB"
measure "ev.sum (table only)" "$ranmor" ev.sum -i recs.tab -o sum.tab
measure "ev.sum --svg --nexus --maps world.jpg" "$ranmor" ev.sum -i recs.tab -o sum.tab --svg sum.svg \
  --nexus sum.nex --maps world.jpg
