#!/usr/bin/env bash
# Makes the README's pictures from the current code on the bundled example: a seeded search, then the
# event drawing of the first reconstruction and the map of its root, copied to doc/pictures/.
set -euo pipefail
cd "$(dirname "$0")/.."
ranmor=$PWD/build/cli/ranmor
[ -x "$ranmor" ] || bash scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp example/records.tab example/trees.tab example/world.jpg "$work"
out=$PWD/doc/pictures
mkdir -p "$out"
(
  cd "$work"
  "$ranmor" ev.flip --seed 1 -r 20 -o recs.tab
  first=$(awk -F'\t' 'NR == 2 { print $2; exit }' recs.tab)
  "$ranmor" ev.tree -i recs.tab
  "$ranmor" ev.map -i recs.tab world.jpg
  rsvg-convert --zoom 2 --background-color white "nothofagus-r$first.svg" -o "$out/tree.png"
  convert "$(ls nothofagus-n0-r"$first"-*.png)" -depth 8 "$out/map-root.png"
  convert "$(ls nothofagus-n1-r"$first"-*.png)" -depth 8 "$out/map-node1.png"
  "$ranmor" ev.eval -i recs.tab | head -n 4 >"$out/eval.txt"
  echo "reconstruction $first"
)
ls -l "$out"
