#!/usr/bin/env bash
# ranscope as a person uses it, under a virtual X server of its own: menus, file choosers, the error
# dialog, clicks, keys, the wheel and drags, checked on screenshots of the whole screen.
#
# usage: window_test.sh RANSCOPE DATA_FOLDER RECONS_TABLE FIXTURES
#   DATA_FOLDER   holds records.tab and trees.tab (the fixture folder)
#   RECONS_TABLE  a reconstruction table of that data: the fixture (reconstructions a, b, c of tree t1,
#                 whose colours are checked one by one) or any other, such as one ranmor ev.flip wrote
#                 (whose marks and titles are checked in general)
#   FIXTURES      holds bad-trees/ and bad-recons.tab
# SHOT_DIR (optional): where the screenshots of the run are kept.
set -Eeuo pipefail
APP=$(readlink -f "${1:?usage: window_test.sh RANSCOPE DATA_FOLDER RECONS_TABLE FIXTURES}")
DATA=$(readlink -f "$2")
RECONS=$(readlink -f "$3")
FIX=$(readlink -f "$4")
source "$(dirname "$(readlink -f "$0")")/lib.sh"

# A mid-grey world image of the default map size, so that white marks stand out from the background.
GREY=7F7F7F
convert -size 720x360 "xc:#$GREY" "$WORK/grey.png"

table_ids() {  # TABLE -> the reconstruction identifiers of tree t1, in order of first appearance
  awk -F'\t' '{ gsub(/\r/, "") }
    NR == 1 { for (i = 1; i <= NF; i++) { h = tolower($i); if (h == "tree") t = i; if (h == "id") d = i }; next }
    $t == "t1" && $d != "" && !seen[$d]++ { print $d }' "$1"
}
# ---- start
start_app
expect_title "ranscope" "start title"

# Geometry: the map's drawing area starts where its frame's black top-left corner is; the tree's area
# starts at the same height, 2 pixels in from the window's left edge (its frame's shadow).
expect_pixels "window painted" "200 200 FFFFFF"
shot
MX=$(first_black_in_row 100 318 640)
MY=$(first_black_in_column $((MX + 100)) 28 100)
[ -n "$MX" ] && [ -n "$MY" ] || fail "map frame not found"
TX=2 TY=$MY
expect_pixels "empty map: white with a black 720 x 360 frame at the top-left" \
  "$MX $MY 000000" "$((MX + 50)) $MY 000000" "$MX $((MY + 360)) 000000" "$((MX + 100)) $((MY + 360)) 000000" \
  "$((MX + 100)) $((MY + 100)) FFFFFF" "$((MX - 1)) $((MY + 1)) FFFFFF"
keep 01-start

ring() { read -r x y <<<"$1"; echo "$((x - 3)) $y"; }  # the left edge of a mark's outline

# Tree positions with steps 20 and the origin at (-5, -10): node (CurX + 5, CurY + 10) in the area.
tpos() { echo "$((TX + $1 + 5)) $((TY + $2 + 10))"; }
tr=$(tpos 0 37) tn1=$(tpos 40 10) tn2=$(tpos 20 65) tn3=$(tpos 40 50) tA=$(tpos 60 0) tB=$(tpos 60 20)
at() { read -r x y <<<"$1"; echo "$((x + $2)) $((y + $3))"; }  # a point offset from a position
clickat() { read -r x y <<<"$1"; click "$x" "$y"; }

# ---- a folder without a records table: the file that cannot be opened is named, nothing is loaded
menu $FILE_X $ITEM1
choose "Open Data" "$WORK/home/"
got=$(error_text)
[ "$got" = "cannot open records.tab: No such file or directory" ] || fail "missing table dialog shows \"$got\""
ok "Error dialog names the records table that cannot be opened"
close_error
expect_title "ranscope" "title unchanged"

# ---- a data folder whose trees table is wrong: the reader's message; the menu item stays enabled
menu $FILE_X $ITEM1
choose "Open Data" "$FIX/bad-trees/"
got=$(error_text)
[ "$got" = "(tree): line: 4, node B without parent" ] || fail "trees error dialog shows \"$got\""
ok "Error dialog shows the trees reader's message"
shot; keep 02-error-trees
close_error
expect_title "ranscope" "title unchanged after the failed load"

# ---- the example folder through the real dialog
menu $FILE_X $ITEM1
choose "Open Data" "$DATA/"
expect_title "ranscope: t1" "data loaded: title names the first tree"

# The map is fitted to its pane: the frame's top-left corner is its first black pixel in the column
# through the pane's middle and then in that row; its size gives the map positions of the records,
# x = trunc((180 + lon) * FW / 360), y = trunc((90 - lat) * FH / 180), as the map computes them.
AW=$(xwininfo -id "$W" | awk '/Width:/ {print $NF}')
MC=$(((MX + AW) / 2))
wait_pixels "$MC $((MY + 2)) FFFFFF" || fail "map pane not white at its top"
FY=$(first_black_in_column $MC "$MY" $((MY + 400)))
FX=$(first_black_in_row "$FY" "$MX" "$AW")
FR=$(last_black_in_row "$FY" "$MX" "$AW")
FW=$((FR - FX))
FB=$(first_black_in_column $((FX + FW - 1)) $((FY + 1)) $((FY + 400)))
FH=$((FB - FY))
[ "$FW" -gt 100 ] && [ "$FX" -gt "$MX" ] && [ $((FW / 2 - FH)) -ge -1 ] && [ $((FW / 2 - FH)) -le 1 ] ||
  fail "fitted map frame not found: $FW x $FH at $FX, $FY"
ok "the map is fitted to its pane, aspect kept: $FW x $FH at $((FX - MX)), $((FY - MY))"
mpos() { awk -v x="$FX" -v y="$FY" -v w="$FW" -v h="$FH" -v lon="$1" -v lat="$2" \
  'BEGIN { printf "%d %d", x + int((180 + lon) * (w / 360.0)), y + int((90 - lat) * (h / 180.0)) }'; }
A1=$(mpos -160 70) A2=$(mpos -150 70) B=$(mpos -160 40) C=$(mpos -120 70) D=$(mpos -120 40) E=$(mpos -90 55)
Z=$(mpos -60 20)
expect_pixels "root selected, every record green as a square, Z (no terminal) never" \
  "$(at "$tr" -3 -3) 00FF00" "$A1 00FF00" "$A2 00FF00" "$B 00FF00" "$C 00FF00" "$D 00FF00" "$E 00FF00" \
  "$(ring "$A1") 000000" "$(at "$A1" -3 -3) 000000" "$Z FFFFFF"
keep 03-data

clickat "$tA"
expect_pixels "terminal A selected: only its records" "$(at "$tA" -3 -3) 00FF00" "$A1 00FF00" "$A2 00FF00" \
  "$B FFFFFF" "$C FFFFFF" "$(at "$tr" -3 -3) FFFFFF"
clickat "$tr"
expect_pixels "root selected again" "$(at "$tr" -3 -3) 00FF00" "$B 00FF00"

# ---- the raster: its dialog has no parent; the image lies under the marks, fitted as the empty map was
menu $MAP_X $ITEM1
RD=$(wait_window '^Open Raster Map$' 5) || fail "no Open Raster Map dialog"
if xprop -id "$RD" WM_TRANSIENT_FOR | grep -q 'window id'; then fail "raster dialog is tied to a window"; fi
ok "Open Raster Map is not tied to the main window"
choose "Open Raster Map" "$WORK/grey.png"
expect_pixels "raster drawn under the marks" "$(at "$A1" 10 10) $GREY" "$A1 00FF00" "$Z $GREY" \
  "$((FX + FW)) $((FY + FH / 2)) 000000" "$((FX + FW + 1)) $((FY + FH / 2)) FFFFFF"

# ---- the reconstruction table: a = (r vicariance, n1 sympatry keeping A, n2 point sympatry keeping n3,
# n3 founder event keeping C), b = (r full sympatry, n1 vicariance, n2 founder keeping E, n3 point
# keeping D), c = no events
menu $FILE_X $ITEM2
choose "Open Reconstruction" "$RECONS"
mapfile -t IDS < <(table_ids "$RECONS")
N=${#IDS[@]}
[ "$N" -gt 0 ] || fail "$RECONS holds no reconstruction of t1"
expect_title "ranscope: t1: ${IDS[0]}" "the table's first reconstruction on display"
if [ "${IDS[*]}" = "a b c" ]; then
expect_pixels "root vicariance: n1's side red, n2's blue, dropped records not drawn" \
  "$A1 FF0000" "$A2 FF0000" "$C 0000FF" "$(ring "$C") 000000" "$B $GREY" "$D $GREY" "$E $GREY"
expect_pixels "glyphs: black square at the vicariance, white square at the sympatry, circle below the \
point node, triangle down at the founder node" \
  "$tr 000000" "$tn1 FFFFFF" "$(at "$tn1" -2 -2) 000000" "$(at "$tn2" 0 2) 000000" "$(at "$tn2" 0 4) FFFFFF" \
  "$(at "$tn3" 0 4) FFFFFF" "$(at "$tn3" -2 2) 000000"
shot; keep 04-recons-a-root
wait_status '^node r: vicariance: node n1 and node n2 part \| 3 records shown \| reconstruction 1 of 3 \(a\), cost [0-9]+\.[0-9]{3}$' ||
  fail "status bar of a's root: \"$status\""
ok "the status bar names the node, its event in words, the records shown, the reconstruction and its cost"

clickat "$tn2"
expect_pixels "n2 (point sympatry): kept side green, the point white, C's dropped sister not drawn" \
  "$(at "$tn2" -3 -3) 00FF00" "$C 00FF00" "$E FFFFFF" "$(ring "$E") 000000" "$D $GREY" "$A1 $GREY"
keep 05-recons-a-n2
clickat "$tn3"
expect_pixels "n3 (founder event): kept side green, founder white" "$C 00FF00" "$D FFFFFF" "$(ring "$D") 000000" \
  "$E $GREY"
clickat "$tn1"
expect_pixels "n1 (sympatry keeping A): A green, B dropped" "$A1 00FF00" "$A2 00FF00" "$B $GREY"

# ---- Control+Page Up and Down step through a, b, c and wrap around at both ends, as the help says
"$APP" --help | grep '^ *Control+Page Up, Control+Page Down *next, previous reconstruction' >/dev/null ||
  fail "--help does not say that Control+Page Up shows the next reconstruction"
ok "--help names Control+Page Up next and Control+Page Down previous"
point "$W" 200 300
xdotool key ctrl+Page_Up
expect_title "ranscope: t1: b" "Control+Page Up shows b"
expect_pixels "b, n1 vicariance: A red, B blue" "$A1 FF0000" "$B 0000FF" "$tn1 000000"
keep 06-recons-b-n1
clickat "$tr"
expect_pixels "b, root full sympatry: A, B, E green; C and D dropped further down" \
  "$A1 00FF00" "$B 00FF00" "$E 00FF00" "$C $GREY" "$D $GREY" "$tr FFFFFF"
point "$W" 200 300
xdotool key ctrl+Page_Up
expect_title "ranscope: t1: c" "Control+Page Up shows c"
expect_pixels "c, no events: all green, no glyphs" "$A1 00FF00" "$C 00FF00" "$D 00FF00" "$tn1 000000" \
  "$(at "$tn1" 1 1) FFFFFF"
xdotool key ctrl+Page_Up
expect_title "ranscope: t1: a" "Control+Page Up from the last wraps to the first"
xdotool key ctrl+KP_Page_Down
expect_title "ranscope: t1: c" "Control+Page Down (keypad) from the first wraps to the last"
xdotool key ctrl+Page_Down
expect_title "ranscope: t1: b" "Control+Page Down steps back"
xdotool key ctrl+Page_Up
expect_title "ranscope: t1: c" "back on c"
else  # a table of other reconstructions, such as one written by ranmor ev.flip
  shot; keep 04-recons-first-root
  for m in "$A1" "$B" "$C" "$D" "$E"; do
    case $(pixels $m | tr -d " ") in 00FF00 | FF0000 | 0000FF | FFFFFF | "$GREY") ;; *) fail "mark at $m has no mark colour" ;; esac
  done
  ok "root: every mark is green, red, blue, white or not drawn"
  point "$W" 200 300
  for ((i = 1; i <= N; i++)); do
    xdotool key ctrl+Page_Up
    expect_title "ranscope: t1: ${IDS[i % N]}" "Control+Page Up shows ${IDS[i % N]}"
  done
  xdotool key ctrl+KP_Page_Down
  expect_title "ranscope: t1: ${IDS[N - 1]}" "Control+Page Down (keypad) from the first wraps to the last"
fi

# ---- the nearest-node click rule, with the vertical step down to 10 (Shift with minus, ten times)
for _ in $(seq 10); do xdotool key shift+minus; done
tA=$(tpos 60 0) tB=$(tpos 60 10)
expect_pixels "Shift+minus narrows the tree: A and B 10 pixels apart, E moved up from 80 to 40" \
  "$(at "$tA" -1 0) 000000" "$(at "$tB" -1 0) 000000" "$(at "$tA" -1 5) FFFFFF" "$(at "$(tpos 60 40)" -1 0) 000000" \
  "$(at "$(tpos 60 80)" -1 0) FFFFFF"
clickat "$(at "$tA" 0 5)"
expect_pixels "a click exactly between A and B selects A, the lower index" "$A1 00FF00" "$B $GREY"
clickat "$(at "$tB" 6 0)"
expect_pixels "a click 6 pixels right of B selects nothing" "$A1 00FF00" "$B $GREY"
clickat "$(at "$tB" 5 0)"
expect_pixels "a click 5 pixels right of B selects B" "$A1 $GREY" "$B 00FF00"
for _ in $(seq 10); do xdotool key shift+plus; done
tA=$(tpos 60 0) tB=$(tpos 60 20)
expect_pixels "Shift+plus widens it back" "$(at "$tB" -1 0) 000000" "$(at "$(tpos 60 80)" -1 0) 000000"
# Control with minus narrows it to a horizontal step of 10; Control with the plus key unshifted (=, as most
# keyboards give it, and as the map takes it) widens it back.
for _ in $(seq 10); do xdotool key ctrl+minus; done
expect_pixels "Control+minus narrows the tree: A's branch ends 30 pixels right of the root" \
  "$(at "$(tpos 30 0)" -1 0) 000000" "$(at "$tA" -1 0) FFFFFF"
for _ in $(seq 10); do xdotool key ctrl+equal; done
expect_pixels "Control+= widens it back" "$(at "$tA" -1 0) 000000"

# ---- scrolling: Page Up goes to the bound (A's branch 10 pixels above the bottom), the wheel is then
# refused; the wheel down moves 5 pixels
shot
TH=$(convert "$WORK/shot.png" -crop "1x200+100+$((TY + 300))" -depth 8 txt:- |
  awk -F'[,:]' -v y0=$((TY + 300)) 'NR > 1 && !/#FFFFFF/ && !n++ {print y0 + $2 - 1}')  # last row of the tree area
[ -n "$TH" ] || fail "bottom of the tree area not found"
point "$W" 200 300
xdotool key Page_Up
bound=$((TH - 10 + 1))   # the layout's y 0 lies 10 pixels above the area's bottom edge
expect_pixels "Page Up scrolls to the bound: A's branch 10 pixels above the bottom" \
  "$((TX + 55)) $bound 000000" "$((TX + 55)) $((bound - 5)) FFFFFF"
point "$W" 200 300
xdotool click 4
expect_pixels "the wheel up at the bound is refused" "$((TX + 55)) $bound 000000" "$((TX + 55)) $((bound - 5)) FFFFFF"
xdotool click 5
expect_pixels "the wheel down moves the drawing up 5 pixels" "$((TX + 55)) $((bound - 5)) 000000" \
  "$((TX + 55)) $bound FFFFFF"
xdotool key Page_Down
expect_pixels "Page Down moves a whole page: A out of sight above" "$(at "$tA" -10 0) FFFFFF"
for _ in 1 2 3 4 5; do xdotool key Up; done
expect_pixels "Up five times: back at the start" "$(at "$tA" -10 0) 000000"

# ---- dragging the tree: the drawing follows the pointer and comes back
drag 150 300 0 30
expect_pixels "tree dragged down 30 pixels" "$(at "$tA" -10 30) 000000" "$(at "$tA" -10 0) FFFFFF"
drag 150 330 0 -30
expect_pixels "dragged up again, back where it was" "$(at "$tA" -10 0) 000000" "$(at "$tA" -10 30) FFFFFF"
shot; keep 07-tree-back

# ---- dragging the map: the marks follow; far to the left it stops with 10 pixels of the frame left
clickat "$tr"
expect_pixels "root selected" "$(at "$tr" -3 -3) 00FF00"
mark="" colour=""
for m in "$A1" "$B" "$C" "$D" "$E"; do
  colour=$(pixels $m | tr -d " ")
  [ "$colour" != "$GREY" ] && { mark=$m; break; }
done
[ -n "$mark" ] || fail "no record drawn for the root"
drag $((MX + 150)) $((MY + 200)) 10 10
expect_pixels "map dragged right 10 and down 10: the marks follow" "$(at "$mark" 10 10) $colour" "$mark $GREY"
drag $((MX + 300)) $((MY + 200)) $((-MX - 300)) 0
drag $((MX + 300)) $((MY + 200)) $((-MX - 300)) 0
FM=$((FY + 10 + FH / 2))  # a row through the middle of the frame, dragged down by 10
expect_pixels "dragged far left: the frame's right edge stops 10 pixels into the widget" \
  "$((MX + 10)) $FM 000000" "$((MX + 9)) $FM $GREY" "$((MX + 11)) $FM FFFFFF"
shot; keep 08-map-dragged

# ---- a bad reconstruction table: the reader's message, the display does not change
menu $FILE_X $ITEM2
choose "Open Reconstruction" "$FIX/bad-recons.tab"
got=$(error_text)
[ "$got" = "(recons): line: 3, invalid set: read 4, expecting 2 or 3" ] || fail "recons error dialog shows \"$got\""
ok "Error dialog shows the reconstruction reader's message"
before=$(title)
close_error
expect_title "$before" "title unchanged after the bad table"
point "$W" 200 300
for ((i = 0; i <= N; i++)); do
  [ "$(title)" = "ranscope: t1: x" ] && break
  before=$(title)
  xdotool key ctrl+Page_Down
  wait_title_change "$before" || fail "Control+Page Down changed nothing"
done
expect_title "ranscope: t1: x" "the reconstruction read before the bad row was kept"
# A bad table whose first row changes the reconstruction shown: that row stays read, and the status bar
# gives the cost of x as it now is (r a full sympatry: 10, as ev.eval gives it), not the cost it had (4).
printf 'Tree\tID\tNode\tEvent\tSet\nt1\tx\tr\ts\t*\nt1\tx\tn1\tq\t*\n' >"$WORK/bad-shown.tab"
wait_status "reconstruction [0-9]+ of [0-9]+ \(x\), cost 4\.000" || fail "before the second bad table: $status"
menu $FILE_X $ITEM2
choose "Open Reconstruction" "$WORK/bad-shown.tab"
got=$(error_text)
[ "$got" = "(recons): line: 3, unknown event" ] || fail "second bad table: error dialog shows \"$got\""
close_error
wait_status "reconstruction [0-9]+ of [0-9]+ \(x\), cost 10\.000" || fail "after a bad table that changed x: $status"
ok "a bad table's rows that changed the reconstruction shown are shown with its new cost"


# ---- Quit: exit status 0, nothing on stderr
quit_app

# ---- closing the main window also ends the program
start_app
xdotool windowclose "$W"
end=$((SECONDS + WAIT))
while [ $SECONDS -le $end ]; do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$APP_PID" 2>/dev/null; then fail "ranscope still runs after its window was closed"; fi
ok "closing the main window ends the program"

echo "$PASSED passed, 0 failed"
