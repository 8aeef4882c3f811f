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
SHOTS=${SHOT_DIR:-}
[ -n "$SHOTS" ] && mkdir -p "$SHOTS"
SELECTION=$(dirname "$APP")/ranscope_selection
WORK=$(mktemp -d)
PIDS=()
PASSED=0

cleanup() {  # stop only what this script started, newest first, by PID
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  for i in "${PIDS[@]}"; do wait "$i" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 143' INT TERM
fail() {
  echo "FAIL: $*" >&2
  [ -n "$SHOTS" ] && import -window root "$SHOTS/failure.png" 2>/dev/null || true
  [ -s "$WORK/app.err" ] && sed 's/^/ranscope stderr: /' "$WORK/app.err" >&2
  echo "$PASSED passed, 1 failed"
  exit 1
}
ok() { PASSED=$((PASSED + 1)); echo "ok $PASSED - $*"; }
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR

# A free display, picked by the server itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=($!)
for _ in $(seq 200); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=":$(cat "$WORK/display")"

# A clean toolkit environment: own HOME, no theme, no accessibility modules, choosers start in the cwd.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_CACHE_HOME="$WORK/home/.cache" LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 GTK2_RC_FILES=/dev/null
unset GTK_MODULES DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_CONFIG_HOME/gtk-2.0" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
printf '[Filechooser Settings]\nStartupMode=cwd\n' >"$XDG_CONFIG_HOME/gtk-2.0/gtkfilechooser.ini"

# A mid-grey world image of the default map size, so that white marks stand out from the background.
GREY=7F7F7F
convert -size 720x360 "xc:#$GREY" "$WORK/grey.png"

# ---- helpers; X Y are relative to the main window, which sits at the screen's top-left without a WM
wait_window() {  # REGEX [SECONDS] -> id of the first visible window whose title matches
  local id end=$((SECONDS + ${2:-10}))
  while [ $SECONDS -le $end ]; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}
wait_gone() {
  for _ in $(seq 100); do xdotool search --onlyvisible --name "$1" >/dev/null || return 0; sleep 0.05; done
  return 1
}
title() { xdotool getwindowname "$W"; }
expect_title() {  # TITLE WHAT
  local got=""
  for _ in $(seq 200); do got=$(title); [ "$got" = "$1" ] && { ok "$2"; return; }; sleep 0.05; done
  fail "$2: title is \"$got\", expected \"$1\""
}
point() {  # WIN X Y: a real motion into the window, then to X,Y (keys follow the pointer without a WM)
  xdotool mousemove --sync --window "$1" $(($2 + 1)) $(($3 + 1)) mousemove --sync --window "$1" "$2" "$3"
}
click() { point "$W" "$1" "$2"; xdotool click 1; }
menu() {  # MENU_X ITEM_Y: opens the menu under MENU_X in the menu bar, picks the item at ITEM_Y
  point "$W" "$1" 12; xdotool click 1
  wait_pixels "$(($1 + 120)) $(($2 + 10)) DCDAD5" || fail "menu did not open"
  point "$W" $(($1 + 20)) "$2"; xdotool click 1
}
FILE_X=20 MAP_X=62 ITEM1=38 ITEM2=59 ITEM3=80
choose() {  # TITLE PATH: types PATH into the file chooser TITLE and accepts it
  local F
  F=$(wait_window "^$1\$" 5) || fail "no \"$1\" dialog"
  point "$F" 20 20; xdotool key ctrl+l; xdotool type --delay 15 "$2"; xdotool key Return
  wait_gone "^$1\$" || fail "\"$1\" dialog still open"
}
shot() { import -window root "$WORK/shot.png"; }
keep() { [ -n "$SHOTS" ] && cp "$WORK/shot.png" "$SHOTS/$1.png" || true; }
pixels() {  # X Y ... -> RRGGBB ..., from the last shot
  local fmt="" x y
  while [ $# -gt 0 ]; do x=$1 y=$2; shift 2; fmt+="%[hex:p{$x,$y}] "; done
  convert "$WORK/shot.png" -format "$fmt" info:
}
wait_pixels() {  # "X Y RRGGBB" ...: polls for up to 10 s (a loaded machine), painting comes after the event; sets got, want
  local args=() item x y c
  want=""
  for item in "$@"; do
    read -r x y c <<<"$item"
    args+=("$x" "$y")
    want+="$c "
  done
  for _ in $(seq 100); do
    shot
    got=$(pixels "${args[@]}")
    [ "$got" = "$want" ] && return 0
    sleep 0.1
  done
  got+=" at ${args[*]}"
  return 1
}
expect_pixels() {  # WHAT "X Y RRGGBB" ...
  local what=$1
  shift
  wait_pixels "$@" || fail "$what: pixels are [$got], expected [$want]"
  ok "$what"
}
drag() {  # X Y DX DY: presses the first button at X,Y, moves by DX,DY in four steps, releases
  local i
  point "$W" "$1" "$2"
  xdotool mousedown 1
  xdotool mousemove --sync --window "$W" "$1" $(($2 + 1))  # the drag's first motion only marks its start
  for i in 1 2 3 4; do xdotool mousemove --sync --window "$W" $(($1 + $3 * i / 4)) $(($2 + 1 + $4 * i / 4)); done
  xdotool mouseup 1
  xdotool mousemove --sync --window "$W" $(($1 + $3 + 1)) $(($2 + $4 + 3))  # a motion without the button
}
first_black_in_row() {  # Y X0 X1 -> the first x in [X0, X1) where the last shot is black
  convert "$WORK/shot.png" -crop "$(($3 - $2))x1+$2+$1" -depth 8 txt:- |
    awk -F'[,:]' -v x0="$2" '/#000000/ && !n++ {print x0 + $1}'
}
first_black_in_column() {  # X Y0 Y1 -> the first y in [Y0, Y1) where the last shot is black
  convert "$WORK/shot.png" -crop "1x$(($3 - $2))+$1+$2" -depth 8 txt:- |
    awk -F'[,:]' -v y0="$2" '/#000000/ && !n++ {print y0 + $2}'
}
table_ids() {  # TABLE -> the reconstruction identifiers of tree t1, in order of first appearance
  awk -F'\t' '{ gsub(/\r/, "") }
    NR == 1 { for (i = 1; i <= NF; i++) { h = tolower($i); if (h == "tree") t = i; if (h == "id") d = i }; next }
    $t == "t1" && $d != "" && !seen[$d]++ { print $d }' "$1"
}
error_text() {  # the text of the "Error" dialog, selected with a triple click as a user copies it
  local D
  D=$(wait_window '^Error$' 5) || fail "no Error dialog"
  point "$D" 100 18; xdotool click --repeat 3 --delay 60 1
  "$SELECTION" 2>/dev/null || true
}
close_error() {
  local D
  D=$(wait_window '^Error$' 5) || fail "no Error dialog"
  point "$D" 20 20; xdotool key Escape
  wait_gone '^Error$' || fail "Error dialog still open"
}

# ---- start
(cd "$WORK" && exec "$APP") >"$WORK/app.out" 2>"$WORK/app.err" &
APP_PID=$!
PIDS+=($APP_PID)
# A generous bound: under a full parallel test run the toolkit's start can take more than 10 s.
W=$(wait_window '^ranscope$' 60) || fail "main window did not appear"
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

# Map positions of the fixture's records: x = (180 + lon) * 2, y = (90 - lat) * 2.
mpos() { echo "$((MX + (180 + $1) * 2)) $((MY + (90 - $2) * 2))"; }
A1=$(mpos -160 70) A2=$(mpos -150 70) B=$(mpos -160 40) C=$(mpos -120 70) D=$(mpos -120 40) E=$(mpos -90 55)
Z=$(mpos -60 20)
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
expect_pixels "root selected, every record green as a square, Z (no terminal) never" \
  "$(at "$tr" -3 -3) 00FF00" "$A1 00FF00" "$A2 00FF00" "$B 00FF00" "$C 00FF00" "$D 00FF00" "$E 00FF00" \
  "$(ring "$A1") 000000" "$(at "$A1" -3 -3) 000000" "$Z FFFFFF"
keep 03-data

clickat "$tA"
expect_pixels "terminal A selected: only its records" "$(at "$tA" -3 -3) 00FF00" "$A1 00FF00" "$A2 00FF00" \
  "$B FFFFFF" "$C FFFFFF" "$(at "$tr" -3 -3) FFFFFF"
clickat "$tr"
expect_pixels "root selected again" "$(at "$tr" -3 -3) 00FF00" "$B 00FF00"

# ---- the raster: its dialog has no parent; the image lies under the marks, the scale stays 2
menu $MAP_X $ITEM1
RD=$(wait_window '^Open Raster Map$' 5) || fail "no Open Raster Map dialog"
if xprop -id "$RD" WM_TRANSIENT_FOR | grep -q 'window id'; then fail "raster dialog is tied to a window"; fi
ok "Open Raster Map is not tied to the main window"
choose "Open Raster Map" "$WORK/grey.png"
expect_pixels "raster drawn under the marks" "$(at "$A1" 10 10) $GREY" "$A1 00FF00" "$Z $GREY" \
  "$((MX + 720)) $((MY + 100)) 000000"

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

clickat "$tn2"
expect_pixels "n2 (point sympatry): kept side green, the point white, C's dropped sister not drawn" \
  "$(at "$tn2" -3 -3) 00FF00" "$C 00FF00" "$E FFFFFF" "$(ring "$E") 000000" "$D $GREY" "$A1 $GREY"
keep 05-recons-a-n2
clickat "$tn3"
expect_pixels "n3 (founder event): kept side green, founder white" "$C 00FF00" "$D FFFFFF" "$(ring "$D") 000000" \
  "$E $GREY"
clickat "$tn1"
expect_pixels "n1 (sympatry keeping A): A green, B dropped" "$A1 00FF00" "$A2 00FF00" "$B $GREY"

# ---- Control+Page Up and Down step through a, b, c and wrap around at both ends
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

# ---- scrolling: Page Up goes to the bound (A's branch 10 pixels above the bottom), the wheel is then
# refused; the wheel down moves 5 pixels
shot
TH=$(convert "$WORK/shot.png" -crop "1x60+100+$((TY + 400))" -depth 8 txt:- |
  awk -F'[,:]' -v y0=$((TY + 400)) '/#9E9A91/ && !n++ {print y0 + $2 - 1}')  # last row of the tree area
[ -n "$TH" ] || fail "bottom of the tree area not found"
point "$W" 200 300
xdotool key Page_Up
bound=$((TH - 10 + 1))   # the layout's y 0 lies 10 pixels above the area's bottom edge
expect_pixels "Page Up scrolls to the bound: A's branch 10 pixels above the bottom" \
  "$((TX + 55)) $bound 000000" "$((TX + 55)) $((bound - 5)) FFFFFF"
point "$W" 200 300
xdotool click 4
sleep 0.3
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
drag $((MX + 150)) $((MY + 200)) 40 20
expect_pixels "map dragged right 40 and down 20: the marks follow" "$(at "$mark" 40 20) $colour" "$mark $GREY"
drag $((MX + 300)) $((MY + 200)) $((-MX - 300)) 0
drag $((MX + 300)) $((MY + 200)) $((-MX - 300)) 0
expect_pixels "dragged far left: the frame's right edge stops 10 pixels into the widget" \
  "$((MX + 10)) $((MY + 120)) 000000" "$((MX + 9)) $((MY + 120)) $GREY" "$((MX + 11)) $((MY + 120)) FFFFFF"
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
  xdotool key ctrl+Page_Down
  sleep 0.2
done
expect_title "ranscope: t1: x" "the reconstruction read before the bad row was kept"


# ---- Quit: exit status 0, nothing on stderr
menu $FILE_X $ITEM3
for _ in $(seq 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.05; done
wait "$APP_PID" || fail "ranscope exited with status $?"
ok "Quit ends the program with status 0"
[ ! -s "$WORK/app.err" ] || fail "ranscope wrote to stderr"
ok "nothing on stderr"

# ---- closing the main window also ends the program
(cd "$WORK" && exec "$APP") >"$WORK/app2.out" 2>"$WORK/app2.err" &
APP_PID=$!
PIDS+=($APP_PID)
W=$(wait_window '^ranscope$' 60) || fail "main window did not appear again"
xdotool windowclose "$W"
for _ in $(seq 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$APP_PID" 2>/dev/null; then fail "ranscope still runs after its window was closed"; fi
ok "closing the main window ends the program"

echo "$PASSED passed, 0 failed"
