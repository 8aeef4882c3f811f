#!/usr/bin/env bash
# Builds the Debian package, installs it, runs the example with the installed programs, reads the manual
# page, removes the package, and checks that nothing of it is left behind. Needs root (it installs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
rm -f build/ranmor_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/ranmor_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Depends
apt-get install -y -qq "./$deb" >/dev/null
files=$(dpkg -L ranmor)
test -x /usr/bin/ranmor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r /usr/share/doc/ranmor/example/. "$work"
cd "$work"
ranmor tr.ls
ranmor ev.flip -r 5 -o recs.tab
ranmor ev.eval -i recs.tab | head -n 3
ranmor ev.tree -i recs.tab
ranmor ev.map -i recs.tab world.jpg
test -s nothofagus.svg && ls ./*.png >/dev/null
ranmor ev.gis -i recs.tab -o ranges.gpkg && test -s ranges.gpkg  # through the installed GIS module
MANPAGER=cat man ranmor | grep -q 'flip search with four events'
echo "man ranmor: ok"
if [ -x /usr/bin/ranscope ]; then MANPAGER=cat man ranscope >/dev/null && echo "man ranscope: ok"; fi
cd /
apt-get remove -y -qq --purge ranmor >/dev/null
left=0
while read -r f; do
  if [ -f "$f" ] || [ -L "$f" ]; then echo "left behind: $f"; left=1; fi
done <<<"$files"
[ "$left" -eq 0 ] && echo "removed cleanly"
