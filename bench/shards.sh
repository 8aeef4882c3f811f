#!/usr/bin/env bash
# One search of 200 trees run whole and as 8 shards one after another (as 8 cluster nodes would run them
# side by side), then the merge of the 8 partial results; wall time and peak memory of each process from
# /usr/bin/time -v, and a byte-for-byte check that the merged table is the whole run's.
# usage: bench/shards.sh [BUILD_DIR] [WORK_DIR]   (defaults: build, /tmp/ranmor-shards)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "${1:-build}")
work=${2:-/tmp/ranmor-shards}
ranmor=$build/cli/ranmor
shards=8
search=(--seed 1 -r 10)
rm -rf "$work" && mkdir -p "$work/parts"
"$build/bench/gendata" "$work" 100 1000 balanced 200 1 >/dev/null
cd "$work"

seconds() { awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); print t[n] + (n > 1 ? t[n-1] * 60 : 0)}' "$1"; }
megabytes() { awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$1"; }
measure() {  # measure LABEL COMMAND...: one line of label, wall time and peak memory
  local label=$1; shift
  /usr/bin/time -v "$@" >/dev/null 2>time.txt || { cat time.txt; return 1; }
  printf '%-40s %8s s %8s MB\n' "$label" "$(seconds time.txt)" "$(megabytes time.txt)"
  seconds time.txt >last.txt
}

echo "200 trees of 100 terminals, ev.flip ${search[*]} (16 processes per tree: 3,200 pairs)"
measure "whole run" "$ranmor" ev.flip "${search[@]}" -o whole.tab
whole=$(cat last.txt)
sum=0 max=0
for k in $(seq "$shards"); do
  measure "shard $k/$shards" "$ranmor" ev.flip "${search[@]}" --shard "$k/$shards" -o "parts/shard-$k.part"
  t=$(cat last.txt)
  sum=$(awk -v a="$sum" -v b="$t" 'BEGIN {print a + b}')
  max=$(awk -v a="$max" -v b="$t" 'BEGIN {print (b > a ? b : a)}')
done
measure "merge of the $shards parts" "$ranmor" ev.merge -o merged.tab parts
merge=$(cat last.txt)
cmp whole.tab merged.tab
echo "merged table equals the whole run's: yes ($(wc -c <whole.tab) bytes; parts $(du -cb parts/*.part | tail -n 1 | cut -f1) bytes)"
printf 'shards one after another: %s s; longest shard + merge (8 nodes at once): %s s; whole run: %s s\n' \
  "$sum" "$(awk -v a="$max" -v b="$merge" 'BEGIN {print a + b}')" "$whole"
