#!/usr/bin/env bash
# The window test with a reconstruction table that ranmor ev.flip writes for the fixture folder (a seeded
# search, so the run is repeatable), in place of the hand-written table.
# usage: flip_table_test.sh RANSCOPE RANMOR FIXTURES
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
ranscope=$(readlink -f "$1") ranmor=$(readlink -f "$2") fixtures=$(readlink -f "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$fixtures/folder" && "$ranmor" ev.flip --seed 1 -r 5 -o "$work/recs.tab")
bash "$here/window_test.sh" "$ranscope" "$fixtures/folder" "$work/recs.tab" "$fixtures"
