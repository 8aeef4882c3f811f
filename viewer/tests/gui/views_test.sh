#!/usr/bin/env bash
# ranscope on a data set of realistic size: the first view shows all of it, a taxon is found by name,
# the map zooms and fits, trees are chosen from the Tree menu, another folder replaces the data, the
# status bar tells what is shown, images are loaded honestly, and the views are exported.
#
# usage: views_test.sh RANSCOPE FIXTURES     (FIXTURES holds folder/, the small fixture data)
# SHOT_DIR (optional): where the screenshots of the run are kept.
set -Eeuo pipefail
APP=$(readlink -f "${1:?usage: views_test.sh RANSCOPE FIXTURES}")
FIX=$(readlink -f "$2")
SHOT_TAG=-views
source "$(dirname "$(readlink -f "$0")")/lib.sh"

# ---- fixtures: a folder of 600 terminals "Genus species001" ... in a balanced tree "big", a tree "small"
# of three, a tree with an identifier of 5000 characters and 37 more trees "extra4" ... "extra40"; one record per taxon between latitudes
# -60 and 60, so that no mark reaches the rows near the poles that the checks below look at.
BIG=$WORK/big
mkdir -p "$BIG"
LONG=$(printf 'L%.0s' $(seq 5000))
awk -v long="$LONG" 'BEGIN {
  OFS = "\t"; ORS = "\r\n"
  print "Tree", "Node", "Ancestor", "Terminal" > "trees.tab"
  print "Name", "Lon", "Lat" > "records.tab"
  n = 600; nodes = 0
  # A balanced tree over the terminals lo..hi, without recursion: a stack of ranges and parents.
  top = 1; lo[1] = 1; hi[1] = n; up[1] = "xx"
  while (top > 0) {
    l = lo[top]; h = hi[top]; p = up[top]; top--
    if (l == h) { name = sprintf("Genus species%03d", l); print "big", "t" l, p, name > "trees.tab"; continue }
    id = "n" (++nodes); print "big", id, p, "" > "trees.tab"
    m = int((l + h) / 2)
    top++; lo[top] = m + 1; hi[top] = h; up[top] = id
    top++; lo[top] = l; hi[top] = m; up[top] = id
  }
  for (i = 1; i <= n; i++)
    print sprintf("Genus species%03d", i), -170 + (i * 7919) % 340, -60 + (i * 104729) % 120 > "records.tab"
  print "small", "r", "xx", "" > "trees.tab"
  print "small", "a", "r", "Genus species001" > "trees.tab"
  print "small", "b", "r", "Genus species002" > "trees.tab"
  print long, "r", "xx", "" > "trees.tab"
  print long, "c", "r", "Genus species003" > "trees.tab"
  # More trees than the Tree menu lists: the rest are chosen by name.
  for (k = 4; k <= 40; k++) { print "extra" k, "r", "xx", "" > "trees.tab"; print "extra" k, "c", "r", "Genus species004" > "trees.tab" }
}' 
mv trees.tab records.tab "$BIG/"
printf 'Tree\tID\tNode\tEvent\tSet\r\nnosuch\ta\tr\tv\t*\r\n' >"$WORK/other.tab"
convert -size 720x360 xc:#3050A0 "$WORK/blue.jpg"
convert -size 720x360 plasma:fractal -seed 1 "$WORK/noise.jpg"
head -c $(($(stat -c %s "$WORK/noise.jpg") / 3)) "$WORK/noise.jpg" >"$WORK/cut.jpg"
# Whole, but with bytes of its scan overwritten: the decoder steps over them and would fill grey.
cp "$WORK/noise.jpg" "$WORK/bad.jpg"
printf '\377\320%.0s' $(seq 40) | dd of="$WORK/bad.jpg" bs=1 seek=$(($(stat -c %s "$WORK/noise.jpg") / 2)) conv=notrunc status=none
printf 'not an image\n' >"$WORK/text.png"

start_app
AW=$(xwininfo -id "$W" | awk '/Width:/ {print $NF}')
AH=$(xwininfo -id "$W" | awk '/Height:/ {print $NF}')
expect_pixels "window painted" "200 200 FFFFFF"
shot
MX=$(first_black_in_row 100 318 "$AW")  # the map's area starts at the empty frame's corner
MY=$(first_black_in_column $((MX + 100)) 28 100)
[ -n "$MX" ] && [ -n "$MY" ] || fail "map frame not found"

# ---- the first view of 600 terminals
menu $FILE_X $ITEM1
choose "Open Data" "$BIG/"
expect_title "ranscope: big" "600-terminal folder loaded"
MC=$(((MX + AW) / 2))
wait_pixels "$MC $((MY + 2)) FFFFFF" || fail "map pane not white at its top"
shot
FY=$(first_black_in_column $MC "$MY" $((MY + 400)))
FX=$(first_black_in_row "$FY" "$MX" "$AW")
FR=$(last_black_in_row "$FY" "$MX" "$AW")
FW=$((FR - FX))
FB=$(first_black_in_column $((FR - 1)) $((FY + 1)) $((FY + 400)))
FH=$((FB - FY))
[ "$FX" -gt $((MX + 3)) ] && [ "$FR" -lt $((AW - 5)) ] && [ "$FY" -gt $((MY + 3)) ] && [ "$FB" -lt $((AH - 25)) ] ||
  fail "map frame $FX..$FR x $FY..$FB not inside the pane"
ok "the whole map lies inside its pane, so every record square does"
mpos() {  # LON LAT -> the record's position on the map whose frame is X Y W H (default: the fitted one)
  awk -v x="${3:-$FX}" -v y="${4:-$FY}" -v w="${5:-$FW}" -v h="${6:-$FH}" -v lon="$1" -v lat="$2" \
    'BEGIN { printf "%d %d", x + int((180 + lon) * (w / 360.0)), y + int((90 - lat) * (h / 180.0)) }'
}
rec() { echo $((-170 + ($1 * 7919) % 340)) $((-60 + ($1 * 104729) % 120)); }  # LON LAT of taxon N
expect_pixels "the first, a middle and the last taxon's records are green squares" \
  "$(mpos $(rec 1)) 00FF00" "$(mpos $(rec 300)) 00FF00" "$(mpos $(rec 600)) 00FF00"
# The tree's drawing area, inside its scroll bars.
TW=$((MX - 40)) TH=$((AH - MY - 70))
labels=$(count_text 2 "$MY" "$TW" "$TH")
[ "$labels" -gt 500 ] || fail "no labels in the tree pane ($labels text pixels)"
ok "the tree pane shows labels ($labels text pixels)"
keep 11-first-view

# ---- Find Taxon: Control+F, a part of the name in another case, the completion's row
point "$W" 150 200
xdotool key ctrl+f
F=$(wait_window '^Find Taxon$') || fail "no Find Taxon dialog"
ok "Control+F opens Find Taxon"
point "$F" 40 40
xdotool windowfocus --sync "$F"  # the completion pops up only in a window that has the focus
xdotool type --delay 30 "CIES587"
read -r DX DY < <(xwininfo -id "$F" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {print x, $NF}')
wait_pixels "$((DX + 40)) $((DY + 75)) FFFFFF" || fail "no completion under the entry"
ok "the completion lists the terminal for a part of its name in another case"
xdotool key Down Return
wait_gone '^Find Taxon$' || fail "Find Taxon still open"
wait_status 'terminal Genus species587' || fail "status bar after Find Taxon: \"$status\""
ok "Find Taxon selects a terminal near the end; the status bar names it: $status"
# Cancelled after typing a name that matches: nothing changes, and the status bar claims no failed search.
xdotool key ctrl+f
F=$(wait_window '^Find Taxon$') || fail "no Find Taxon dialog"
point "$F" 40 40
xdotool type --delay 30 "species"
xdotool key Escape
wait_gone '^Find Taxon$' || fail "Find Taxon still open after Escape"
wait_status 'terminal Genus species587' || fail "status bar after a cancelled Find Taxon: \"$status\""
[[ ! $status =~ "no terminal" ]] || fail "a cancelled Find Taxon is reported as a failed search: \"$status\""
ok "a cancelled Find Taxon changes nothing and reports nothing"
shot
green=$(count_colour 2 "$MY" "$TW" "$TH" 00FF00)
[ "$green" -gt 40 ] || fail "the found terminal's disc is not in view ($green green pixels)"
ok "the found terminal is scrolled into view"
expect_pixels "its record alone is shown" "$(mpos $(rec 587)) 00FF00" "$(mpos $(rec 1)) FFFFFF"
keep 12-found

# ---- zoom: the wheel over the map zooms around the pointer, Control+minus zooms out, Control+0 fits
PY=$(((FY + FB) / 2))
Y75=$((FY + FH * 15 / 180))  # the row of latitude 75: no record reaches it
fitted=("$FX $Y75 000000" "$FR $Y75 000000" "$MC $FY 000000")
point "$W" "$MC" "$PY"
xdotool click 4
# One turn: 1.25 times the size, the map point under the pointer kept in place.
read -r ZX ZY ZW ZH < <(awk -v x="$FX" -v y="$FY" -v w="$FW" -v h="$FH" -v px=$((MC - MX)) -v py=$((PY - MY)) \
  -v ax="$MX" -v ay="$MY" 'function round(v) { return v < 0 ? -int(-v + 0.5) : int(v + 0.5) }
  BEGIN { nw = round(w * 1.25); nh = round(h * (nw / w))
    ox = px - round((px - (x - ax)) * (nw / w)); oy = py - round((py - (y - ay)) * (nh / h))
    print ax + ox, ay + oy, nw, nh }')
expect_pixels "the wheel zooms in around the pointer: the frame grows, the records follow" \
  "$FX $Y75 FFFFFF" "$FR $Y75 FFFFFF" "$((ZX + ZW)) $((ZY + ZH / 2)) 000000" \
  "$(mpos $(rec 587) "$ZX" "$ZY" "$ZW" "$ZH") 00FF00"
keep 13-zoomed
xdotool key ctrl+0
expect_pixels "Control+0 fits the map again" "${fitted[@]}" "$(mpos $(rec 587)) 00FF00"
xdotool key ctrl+minus
expect_pixels "Control+minus over the map zooms out" "$FX $Y75 FFFFFF" "$FR $Y75 FFFFFF"
xdotool key ctrl+0
expect_pixels "and Control+0 fits it" "${fitted[@]}"
xdotool key ctrl+plus
expect_pixels "Control+plus over the map zooms in" "$FX $Y75 FFFFFF" "$FR $Y75 FFFFFF"
xdotool key ctrl+0
expect_pixels "and Control+0 fits it again" "${fitted[@]}"
# 24 turns at the frame's right edge make the map wider than the 16-bit coordinates of X: the edge, kept
# under the pointer within a pixel or two, is still drawn. Every zoom step draws it, so every shot taken
# once the status bar has answered (all turns handled) must show it.
point "$W" "$FR" "$Y75"
for _ in $(seq 24); do xdotool click 4; done
wait_status . || fail "no status bar"
for _ in $(seq 8); do
  shot
  [ "$(count_colour $((FR - 6)) $((Y75 + 20)) 10 1 000000)" -ge 1 ] ||
    fail "zoomed far in at the frame's right edge, the edge is not drawn"
  sleep 0.1
done
ok "zoomed far in at the frame's right edge, the edge is still drawn"
xdotool key ctrl+0
expect_pixels "and Control+0 fits it" "${fitted[@]}"

# ---- the Tree menu: the second tree, then the one with a long identifier, clipped in the title
point "$W" 200 200; xdotool key ctrl+0
menu $TREE_X $ITEM2 40
expect_title "ranscope: small" "Tree > the second tree shows it"
wait_status '^node r \| 2 records shown \| no reconstruction$' || fail "status bar for the second tree: \"$status\""
ok "the status bar follows: $status"
menu $TREE_X $ITEM3 40
expect_title "ranscope: $(printf 'L%.0s' $(seq 200))…" "a tree identifier of 5000 characters is clipped to 200 in the title"
CHOOSE_TREE=675  # below the 30 trees listed and a separator
menu $TREE_X $CHOOSE_TREE 40
C=$(wait_window '^Choose Tree$') || fail "no Choose Tree dialog"
point "$C" 40 40
xdotool windowfocus --sync "$C"
xdotool type --delay 30 "XTRA35"
read -r DX DY < <(xwininfo -id "$C" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {print x, $NF}')
wait_pixels "$((DX + 40)) $((DY + 75)) FFFFFF" || fail "no completion under the entry"
xdotool key Down Return
expect_title "ranscope: extra35" "Tree > Choose tree... finds a tree beyond the 30 listed by a part of its name"
menu $TREE_X $ITEM1 40
expect_title "ranscope: big" "Tree > big shows the first tree again"

# ---- View > Legend: a window of its own
menu $VIEW_X $ITEM2 40
L=$(wait_window '^Legend$') || fail "no Legend window"
read -r LX LY < <(xwininfo -id "$L" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {print x, $NF}')
expect_pixels "the legend shows the marks' colours and the glyphs" "$((LX + 16)) $((LY + 14)) 00FF00" \
  "$((LX + 16)) $((LY + 14 + 2 * 22)) FF0000" "$((LX + 16)) $((LY + 14 + 3 * 22)) 0000FF" \
  "$((LX + 16)) $((LY + 14 + 6 * 22)) 000000"
point "$L" 100 100; xdotool key Escape
wait_gone '^Legend$' || fail "Legend still open"

# ---- File > Export map... and Export tree...: the map as shown in PNG, the tree in SVG
EXPORT_MAP=108 EXPORT_TREE=129
save_as() {  # TITLE PATH: types PATH over the suggested name of the save dialog TITLE and accepts it
  local F
  F=$(wait_window "^$1\$") || fail "no \"$1\" dialog"
  point "$F" 20 20; xdotool key ctrl+a; xdotool type --delay 15 "$2"; xdotool key Return
  wait_gone "^$1\$" || fail "\"$1\" dialog still open"
}
menu $FILE_X $EXPORT_MAP
save_as "Export Map" "$WORK/map.png"
wait_file "$WORK/map.png" || fail "no map.png written"
[ "$(identify -format '%m %w' "$WORK/map.png")" = "PNG $((AW - MX - 2))" ] ||
  fail "exported map: $(identify "$WORK/map.png" 2>&1)"
c=$(convert "$WORK/map.png" -format "%[hex:p{$((FX - MX)),$((FY - MY))}] %[hex:p{$((FX - MX + 5)),$((FY - MY + 5))}]" info:)
[ "$c" = "000000 FFFFFF" ] || fail "exported map: frame corner and inside are $c"
ok "Export map... writes the map as shown, as PNG"
menu $FILE_X $EXPORT_TREE
save_as "Export Tree" "$WORK/tree.svg"
wait_file "$WORK/tree.svg" || fail "no tree.svg written"
grep -q '^<svg ' "$WORK/tree.svg" && [ "$(grep -c '<text ' "$WORK/tree.svg")" = 600 ] &&
  grep -q '>Genus species587</text>' "$WORK/tree.svg" || fail "exported tree: $(head -c 300 "$WORK/tree.svg")"
ok "Export tree... writes the whole tree, 600 labels, as SVG"

# ---- honest image loading: a good JPEG, then a truncated one, a corrupt one and a file that is no image,
# each an Error dialog naming the cause, the good map kept
menu $MAP_X $ITEM1
choose "Open Raster Map" "$WORK/blue.jpg"
IMG="$((FX + 3)) $Y75"
end=$((SECONDS + WAIT))
# Until the blue shows: before it, the pixel may be the old map or the closing dialog's grey (DCDAD5).
is_blue() { [[ $1 =~ ^[0-4].[0-6].[8-B]. ]]; }
while shot; BLUE=$(pixels $IMG | tr -d ' '); ! is_blue "$BLUE" && [ $SECONDS -le $end ]; do sleep 0.1; done
is_blue "$BLUE" || fail "the JPEG world image is not shown: $BLUE"
ok "a JPEG world image under the records ($BLUE)"
for bad in cut.jpg bad.jpg text.png; do
  menu $MAP_X $ITEM1
  choose "Open Raster Map" "$WORK/$bad"
  got=$(error_text)
  case $bad:$got in
    "cut.jpg:cannot load the map image cut.jpg: jpeg: Premature end of JPEG file") ;;
    bad.jpg:"cannot load the map image bad.jpg: jpeg: "*) ;;
    text.png:"cannot load the map image text.png: "*) ;;
    *) fail "Error dialog for $bad shows \"$got\"" ;;
  esac
  ok "$bad: the Error dialog gives the cause: $got"
  close_error
  expect_pixels "$bad: the map shown before is kept" "$IMG $BLUE"
done

# ---- a reconstruction table naming no tree of the folder: said in the status bar
menu $FILE_X $ITEM2
choose "Open Reconstruction" "$WORK/other.tab"
wait_status 'the reconstruction table names no tree of the folder$' || fail "status bar: \"$status\""
ok "a table naming no tree of the folder says so in the status bar"
expect_title "ranscope: big" "and the title stays"

# ---- Open data... stays available: a folder that fails leaves the data shown, another replaces it
menu $FILE_X $ITEM1
choose "Open Data" "$FIX/bad-trees/"
got=$(error_text)
[ "$got" = "(tree): line: 4, node B without parent" ] || fail "trees error dialog shows \"$got\""
close_error
expect_title "ranscope: big" "a folder that fails to load leaves the data shown"
menu $FILE_X $ITEM1
choose "Open Data" "$FIX/folder/"
expect_title "ranscope: t1" "another folder replaces the loaded data"
menu $TREE_X $ITEM2 40
expect_title "ranscope: t2" "its Tree menu lists its own trees"
wait_status '^node r \| 3 records shown \| no reconstruction$' || fail "status bar: \"$status\""
ok "the note of the earlier table is gone: $status"

quit_app
echo "$PASSED passed, 0 failed"
