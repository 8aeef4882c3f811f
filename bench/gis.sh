#!/usr/bin/env bash
# GIS export of one reconstruction of a 650-terminal tree at 0.25-degree pixels (-c 1440), timed as whole
# processes with /usr/bin/time -v (wall time and peak memory), with the size of what each format writes.
# The taxa are patches of 60 records over 3 x 3 degrees, so that ranges are many-pixel shapes with
# holes; the tree is gendata's balanced tree of 650 terminals; the reconstruction is the initial one.
# usage: bench/gis.sh [BUILD_DIR] [WORK_DIR]   (defaults: build, /tmp/ranmor-gis)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "${1:-build}")
work=${2:-/tmp/ranmor-gis}
ranmor=$build/cli/ranmor
rm -rf "$work" && mkdir -p "$work" && cd "$work"

measure() {  # measure LABEL COMMAND...: prints the label, wall time and peak memory
  local label=$1; shift
  /usr/bin/time -v "$@" >/dev/null 2>time.txt || { cat time.txt; return 1; }
  printf '%-40s %8s s %8.1f MB' "$label" \
    "$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = t[n] + (n > 1 ? t[n-1] * 60 : 0); print s}' time.txt)" \
    "$(awk -F': ' '/Maximum resident set size/ {print $2 / 1024}' time.txt)"
}

"$build/bench/gendata" . 650 650 balanced 1 1
awk 'BEGIN {
  srand(11); print "Name\tLongitude\tLatitude\tCatalog"
  for (t = 0; t < 650; t++) {
    lon0 = -179 + (t * 7 % 350); lat0 = -60 + int(t / 50) * 4
    for (r = 0; r < 60; r++)
      printf "sp%d\t%.4f\t%.4f\tc%d\n", t, lon0 + rand() * 3, lat0 + rand() * 3, t * 60 + r
  }
}' >records.tab
printf 'Tree\tID\tNode\tEvent\tSet\ntree0\tor\tn0\t*\t*\n' >recs.tab
echo "$(($(wc -l <records.tab) - 1)) records of $("$ranmor" tx.ls | wc -l) taxa, $(($(wc -l <trees.tab) - 1)) tree nodes"

measure "ev.eval -c 1440 (reading alone)" "$ranmor" ev.eval -c 1440 -i recs.tab; echo
measure "ev.gis -c 1440 (GeoPackage)" "$ranmor" ev.gis -c 1440 -i recs.tab -o ranges.gpkg
echo "   $(du -k ranges.gpkg | cut -f1) kB"
measure "ev.gis -c 1440 --format GeoJSON" "$ranmor" ev.gis -c 1440 --format GeoJSON -i recs.tab -o ranges.geojson
echo "   $(du -k ranges.geojson | cut -f1) kB"
measure "ev.gis -c 1440 --format GTiff" "$ranmor" ev.gis -c 1440 --format GTiff -i recs.tab
echo "   $(du -k tree0-ror.tif | cut -f1) kB"
echo "features: $(ogrinfo -so ranges.gpkg ranges | awk -F': ' '/Feature Count/ {print $2}')," \
  "bands: $(gdalinfo tree0-ror.tif | grep -c '^Band ')," \
  "vertices: $(ogrinfo -q ranges.gpkg -sql 'SELECT SUM(ST_NPoints(geom)) AS n FROM ranges' | awk -F'= ' '/ n /{print $2}')"
