#!/usr/bin/env bash
# Times tx.in on generated GBIF simple downloads of ROWS rows (default 5,000,000): one whose rows repeat
# 200,000 distinct records and one where every record is distinct, each zipped and unzipped. Beside each
# zip it times `unzip -p FILE | wc -l`, the floor any reader of the zip has. tx.in runs on one core
# (taskset -c 0); /usr/bin/time -v gives its wall time and peak memory.
# Usage: bench/import.sh BUILD [ROWS] [WORKDIR]   (needs zip, unzip and GNU time)
set -euo pipefail
build=${1:?usage: bench/import.sh BUILD [ROWS] [WORKDIR]}
rows=${2:-5000000}
work=${3:-$(mktemp -d)}
ranmor=$(realpath "$build")/cli/ranmor
gen=$(realpath "$build")/bench/gbifgen
mkdir -p "$work" && cd "$work"

seconds() { awk '/Elapsed \(wall clock\)/ {n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$1"; }
peak() { awk '/Maximum resident set size/ {printf "%.0f", $NF / 1024}' "$1"; }

for kind in repeated distinct; do
  distinct=200000; [ "$kind" = distinct ] && distinct=0
  csv=$kind.csv zip=$kind.zip
  [ -s "$csv" ] || "$gen" "$rows" "$distinct" > "$csv"
  [ -s "$zip" ] || zip -q -j "$zip" "$csv"
  mb=$(( $(stat -c %s "$csv") / 1000000 ))
  start=$(date +%s.%N); lines=$(unzip -p "$zip" | wc -l); end=$(date +%s.%N)
  unzip_s=$(echo "$end - $start" | bc)
  for input in "$zip" "$csv"; do
    /usr/bin/time -v taskset -c 0 "$ranmor" tx.in -i "$input" -o /dev/null --report "$input.report" 2> "$input.time"
    s=$(seconds "$input.time")
    printf '%-9s %-14s rows %s  %s MB  tx.in %6.2f s  %5.0f MB/s  peak %s MB  unzip -p | wc -l %6.2f s\n' \
      "$kind" "$input" "$((lines - 1))" "$mb" "$s" "$(echo "$mb / $s" | bc -l)" "$(peak "$input.time")" "$unzip_s"
  done
  tr -d '\r' < "$zip.report" | sed -n '2,3p;/dropped/p' | paste -sd' ' | sed 's/^/  report: /'
done
