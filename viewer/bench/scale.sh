#!/usr/bin/env bash
# How ranscope copes with large valid data, under a virtual X server: a star of 100,000 terminals, a
# comb 100,000 deep, 100,000 trees and 300,000 reconstructions. For each, the time from accepting the
# folder (or table) in its dialog to the window title naming what is shown, and the time of one step to
# the next reconstruction (the tree, the map with every record and the status bar redrawn), measured
# as the mean over 20 steps from key press to new title, xdotool's round trips included.
#
# usage: viewer/bench/scale.sh [build/viewer/ranscope]      (figures in viewer/README.md)
set -Eeuo pipefail
APP=$(readlink -f "${1:-build/viewer/ranscope}")
source "$(dirname "$(readlink -f "$0")")/../tests/gui/lib.sh"
N=100000
now() { date +%s%N; }
ms() { echo $((($2 - $1) / 1000000)); }

make_folder() {  # KIND FOLDER: records.tab, trees.tab and recs.tab (two reconstructions r1, r2 of tree t)
  mkdir -p "$2"
  awk -v kind="$1" -v n=$N -v dir="$2" 'BEGIN {
    OFS = "\t"; ORS = "\r\n"; tr = dir "/trees.tab"; rc = dir "/records.tab"; re = dir "/recs.tab"
    print "Tree", "Node", "Ancestor", "Terminal" > tr
    print "Name", "Lon", "Lat" > rc
    print "Tree", "ID", "Node", "Event", "Set" > re
    if (kind == "star") {
      print "t", "r", "xx", "" > tr
      for (i = 1; i <= n; i++) print "t", "L" i, "r", "T" i > tr
      print "t", "r1", "r", "s", "*" > re; print "t", "r2", "r", "*", "*" > re
    } else if (kind == "comb") {
      for (i = 1; i <= n; i++) { print "t", "n" i, (i == 1 ? "xx" : "n" (i - 1)), "" > tr; print "t", "L" i, "n" i, "T" i > tr }
      print "t", "L0", "n" n, "T0" > tr
      for (i = 1; i <= n; i++) { print "t", "r1", "n" i, "v", "*" > re }
      print "t", "r2", "n1", "*", "*" > re
    } else if (kind == "trees") {
      for (k = 1; k <= n; k++) { t = (k == 1 ? "t" : "t" k); print t, "r", "xx", "" > tr; print t, "a", "r", "T" (2 * k) > tr; print t, "b", "r", "T" (2 * k + 1) > tr }
      print "t", "r1", "r", "v", "*" > re; print "t", "r2", "r", "*", "*" > re
    } else {  # recons: one small tree, 300,000 reconstructions of it
      print "t", "r", "xx", "" > tr; print "t", "m", "r", "" > tr
      print "t", "a", "m", "T1" > tr; print "t", "b", "m", "T2" > tr; print "t", "c", "r", "T3" > tr
      for (k = 1; k <= 3 * n; k++) { print "t", "r" k, "r", "v", "*" > re; print "t", "r" k, "m", (k % 2 ? "v" : "s"), (k % 2 ? "*" : "a") > re }
    }
    m = (kind == "trees" ? 2 * n + 2 : (kind == "recons" ? 4 : n + 1)); if (ENVIRON["FEW_RECORDS"] != "") m = 4
    for (i = 0; i < m; i++) print "T" i, -179 + (i * 7919) % 358, -89 + (i * 104729) % 178 > rc
  }'
}

run() {  # KIND
  local dir=$WORK/$1 t0 t1 open recs before step
  make_folder "$1" "$dir"
  start_app
  menu $FILE_X $ITEM1
  F=$(wait_window '^Open Data$') || fail "no Open Data dialog"
  point "$F" 20 20; xdotool key ctrl+l; xdotool type --delay 10 "$dir/"
  t0=$(now); xdotool key Return
  wait_title "ranscope: t" || fail "$1: data not shown"
  t1=$(now); open=$(ms "$t0" "$t1")
  menu $FILE_X $ITEM2
  F=$(wait_window '^Open Reconstruction$') || fail "no Open Reconstruction dialog"
  point "$F" 20 20; xdotool key ctrl+l; xdotool type --delay 10 "$dir/recs.tab"
  t0=$(now); xdotool key Return
  wait_title "ranscope: t: r1" || fail "$1: reconstructions not shown"
  t1=$(now); recs=$(ms "$t0" "$t1")
  point "$W" 150 200
  t0=$(now)
  # The title is polled without pause: each poll is one xdotool round trip of a few milliseconds.
  for _ in $(seq 20); do
    before=$(title)
    xdotool key ctrl+Page_Up
    while [ "$(title)" = "$before" ]; do :; done
  done
  t1=$(now); step=$((($(ms "$t0" "$t1")) / 20))
  printf '%-8s open data %6d ms   open reconstructions %6d ms   step %4d ms\n' "$1" "$open" "$recs" "$step"
  kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true
}

for kind in ${KINDS:-star comb trees recons}; do run "$kind"; done
