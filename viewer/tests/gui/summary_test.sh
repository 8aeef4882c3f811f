#!/usr/bin/env bash
# The summary view: a folder with a target tree and four trees summarised onto it, their reconstructions
# searched by ranmor ev.flip (seeded, so the run repeats). View > Summary draws a pie of event shares at
# each internal node of the target, colours the selected node's range pixels on the map by their share,
# and names the node's support in the status bar; turning it off brings the records back.
#
# usage: summary_test.sh RANSCOPE RANMOR FIXTURES     (FIXTURES holds folder/, the small fixture data)
set -Eeuo pipefail
APP=$(readlink -f "${1:?usage: summary_test.sh RANSCOPE RANMOR FIXTURES}")
RANMOR=$(readlink -f "$2")
FIX=$(readlink -f "$3")
SHOT_TAG=-summary
source "$(dirname "$(readlink -f "$0")")/lib.sh"

# The target ((A,B),(C,D)); of the four summarised trees three hold (A,B), so its support is 0.750.
SUM=$WORK/sum
mkdir -p "$SUM"
cp "$FIX/folder/records.tab" "$SUM/"
printf '((A,B),(C,D));\n' >"$WORK/target.tre"
printf '((A,B),(C,D));\n((A,B),(C,D));\n((A,B),(D,C));\n((A,C),(B,D));\n' >"$WORK/set.tre"
(cd "$SUM" && "$RANMOR" tr.in -i "$WORK/target.tre" target && "$RANMOR" tr.in -i "$WORK/set.tre" s &&
  "$RANMOR" ev.flip --seed 1 -r 3 -o "$WORK/recs.tab") >"$WORK/ranmor.log" 2>&1 || fail "ranmor: $(cat "$WORK/ranmor.log")"

# Pixels of the box (X Y W H) of the last shot in the pies' colours, and in colours that are neither the
# records' nor white or black.
pie_pixels() {
  convert "$WORK/shot.png" -crop "$3x$4+$1+$2" -depth 8 txt:- |
    awk 'NR > 1 && /#0072B2|#E69F00|#009E73|#CC79A7|#BBBBBB/ {n++} END {print n + 0}'
}
other_pixels() {
  convert "$WORK/shot.png" -crop "$3x$4+$1+$2" -depth 8 txt:- |
    awk 'NR > 1 && !/#FFFFFF|#000000|#FF0000|#0000FF|#00FF00/ {n++} END {print n + 0}'
}
wait_count() {  # FUNCTION X Y W H TEST: polls until FUNCTION's count passes TEST (e.g. "-gt 10"); sets n
  local end=$((SECONDS + WAIT))
  while [ $SECONDS -le $end ]; do
    shot
    n=$("$1" "$2" "$3" "$4" "$5")
    [ "$n" $6 ] && return 0
    sleep 0.1
  done
  return 1
}

start_app
AW=$(xwininfo -id "$W" | awk '/Width:/ {print $NF}')
AH=$(xwininfo -id "$W" | awk '/Height:/ {print $NF}')
expect_pixels "window painted" "200 200 FFFFFF"
shot
MX=$(first_black_in_row 100 318 "$AW")  # the map's area starts at the empty frame's corner
[ -n "$MX" ] || fail "map frame not found"
TREE_BOX="2 30 $((MX - 12)) $((AH - 60))"
MAP_BOX="$((MX + 2)) 30 $((AW - MX - 6)) $((AH - 60))"

menu $FILE_X $ITEM1
choose "Open Data" "$SUM/"
expect_title "ranscope: target" "folder with a target tree loaded"
# Costs and summaries are computed later from the tables as the window read them: the folder may be
# moved away meanwhile. The cost shown is what ev.eval gives for the first reconstruction of the target.
read -r RID RCOST < <(cd "$SUM" && "$RANMOR" ev.eval -i "$WORK/recs.tab" |
  awk -F'\t' '$1 == "target" && !n++ {print $2, $3}')
mv "$SUM" "$WORK/moved"
menu $FILE_X $ITEM2
choose "Open Reconstruction" "$WORK/recs.tab"
wait_status "reconstruction 1 of [0-9]+ \($RID\), cost $RCOST" || fail "with the folder moved away: $status"
ok "with the folder moved away, the cost is still ev.eval's ($RCOST)"
# The summary is of the table as it was read: a table written over it later (another search with the
# same output, here one of the target and a single other tree) does not reach it.
awk -F'\t' 'NR == 1 || $1 == "target" || $1 == "s.1"' "$WORK/recs.tab" >"$WORK/recs.new"
mv "$WORK/recs.new" "$WORK/recs.tab"
wait_count pie_pixels $TREE_BOX "-eq 0" || fail "pie colours before the summary: $n"
wait_count other_pixels $MAP_BOX "-eq 0" || fail "ramp colours before the summary: $n"
ok "without the summary: no pies, the map shows records only"

menu $VIEW_X $ITEM3
wait_count pie_pixels $TREE_BOX "-gt 60" || fail "View > Summary: $n pie pixels in the tree pane"
ok "View > Summary draws pies at the internal nodes ($n pixels)"
# The root's range holds the pixels of the five records, at least four of them apart on the fitted map.
wait_count other_pixels $MAP_BOX "-ge 4" || fail "View > Summary: $n ramp pixels on the map"
ok "the root's range shares are painted on the map ($n pixels)"
wait_status "support 1\.000 over 4 trees" || fail "status bar: $status"
ok "the status bar gives the root's support"
# The topmost pie is that of the clade (A,B): a click on its centre selects it.
read -r PX PY < <(convert "$WORK/shot.png" -crop "$(($MX - 12))x$(($AH - 60))+2+30" -depth 8 txt:- |
  awk -F'[,: ]+' 'NR > 1 && /#0072B2|#E69F00|#009E73|#CC79A7|#BBBBBB/ {print $1 + 2, $2 + 30; exit}')
[ -n "$PX" ] || fail "no pie found"
click "$PX" $((PY + 5))
wait_status "node [^ ]*, support 0\.750 over 4 trees" || fail "status bar after a click on the top pie: $status"
ok "the clade that three of four trees hold has support 0.750"

menu $VIEW_X $ITEM3
wait_count pie_pixels $TREE_BOX "-eq 0" || fail "Summary off: $n pie pixels left"
wait_count other_pixels $MAP_BOX "-eq 0" || fail "Summary off: $n ramp pixels left"
wait_status "reconstruction 1 of" || fail "status bar: $status"
[[ ! $status =~ support ]] || fail "status bar still names the support: $status"
ok "turning the summary off restores the records"

# A folder that fails to load is still entered; the summary goes on reading the folder of the data shown.
mkdir -p "$WORK/no-trees"
cp "$FIX/folder/records.tab" "$WORK/no-trees/"
menu $FILE_X $ITEM1
choose "Open Data" "$WORK/no-trees/"
close_error
menu $VIEW_X $ITEM3
wait_status "support 0\.750 over 4 trees" || fail "View > Summary after a folder without trees.tab: $status"
wait_count pie_pixels $TREE_BOX "-gt 60" || fail "View > Summary after a failed folder: $n pie pixels"
ok "after a folder that failed to load, the summary is that of the data shown"
quit_app
echo "$PASSED passed, 0 failed"
