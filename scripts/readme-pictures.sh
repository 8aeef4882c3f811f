#!/usr/bin/env bash
# Makes the README's pictures from the current code on the bundled example: a seeded search, then the
# event drawing of the first reconstruction and the map of its root; then the posterior sample imported
# and searched as the README shows and summarised onto its consensus (the pie drawing, the map of node 1
# and the head of the table); all copied to doc/pictures/.
set -euo pipefail
cd "$(dirname "$0")/.."
ranmor=$PWD/build/cli/ranmor
[ -x "$ranmor" ] || bash scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp example/records.tab example/trees.tab example/world.jpg example/posterior.nex example/posterior-consensus.tre "$work"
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
  "$ranmor" tr.in -i posterior-consensus.tre consensus
  "$ranmor" tr.in --burnin 25% -i posterior.nex --outgroup \
    Nothofagus_obliqua,Nothofagus_alpina,Nothofagus_glauca,Nothofagus_moorei,Nothofagus_cunninghamii,Nothofagus_menziesii post
  "$ranmor" ev.flip --seed 1 -r 10 -o post.tab
  awk -F'\t' 'NR == 1 || $1 == "consensus" || $1 ~ /^post\./' post.tab >sample.tab
  "$ranmor" ev.sum -i sample.tab -t consensus --svg sum.svg --stepX 40 --stepY 14 --maps world.jpg |
    tr -d '\r' | head -n 8 >"$out/sum.txt"
  rsvg-convert --zoom 1.5 --background-color white sum.svg -o "$out/sum-tree.png"
  convert consensus-n1-sum.png -depth 8 "$out/sum-map-node1.png"
  echo "reconstruction $first"
)
ls -l "$out"
