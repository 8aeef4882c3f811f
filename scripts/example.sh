#!/usr/bin/env bash
# Installs what is needed (as root), builds, and runs the main job on the bundled example folder: a copy of
# example/ in run/example, where the search results, tree drawings and maps are written.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
ranmor=$PWD/build/cli/ranmor
rm -rf run/example && mkdir -p run && cp -r example run/example && cd run/example
echo "== checking records against trees (tx.ck)"; "$ranmor" tx.ck
echo "== trees in trees.tab"; "$ranmor" tr.ls
echo "== taxa in records.tab"; "$ranmor" tx.ls | head -n 5; echo "..."
echo "== importing the example occurrence download (tx.in, kept records of the trees' terminals)"
"$ranmor" tx.in -i gbif/simple-download.zip --taxa --max-uncertainty 10000 -o imported-records.tab
echo "== importing nothofagus.tre again as tree 'imported'"
"$ranmor" tr.in -i nothofagus.tre imported && "$ranmor" tr.ls
echo "== flip search (ev.flip -o recs.tab)"
"$ranmor" ev.flip -r 20 -o recs.tab
echo "== costs of the reconstructions found (ev.eval -i recs.tab)"
"$ranmor" ev.eval -i recs.tab | head -n 8
echo "== tree drawings (ev.tree -i recs.tab)"; "$ranmor" ev.tree -i recs.tab
echo "== maps (ev.map -i recs.tab world.jpg)"; "$ranmor" ev.map -i recs.tab world.jpg
echo "== done: $(ls *.svg | wc -l) drawings and $(ls *.png | wc -l) maps in $PWD"
