# Helpers of the window tests, sourced after APP (the program) is set: a virtual X server of the test's
# own, a clean toolkit environment, and waits that poll for a condition up to a deadline (a loaded
# machine can be slow; no wait relies on a fixed delay). X Y are relative to the main window W, which
# sits at the screen's top-left without a window manager.
SHOTS=${SHOT_DIR:-}
[ -n "$SHOTS" ] && mkdir -p "$SHOTS"
SELECTION=$(dirname "$APP")/ranscope_selection
WORK=$(mktemp -d)
PIDS=()
PASSED=0
WAIT=${GUI_WAIT:-60}  # seconds any one condition may take to come true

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
  [ -n "$SHOTS" ] && import -window root "$SHOTS/failure${SHOT_TAG:-}.png" 2>/dev/null || true
  [ -s "$WORK/app.err" ] && sed 's/^/ranscope stderr: /' "$WORK/app.err" >&2
  echo "$PASSED passed, 1 failed"
  exit 1
}
ok() { PASSED=$((PASSED + 1)); echo "ok $PASSED - $*"; }
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR

# A free display, picked by the server itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=($!)
for _ in $(seq 600); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=":$(cat "$WORK/display")"

# A clean toolkit environment: own HOME, no theme, no accessibility modules, choosers start in the cwd.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_CACHE_HOME="$WORK/home/.cache" LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 GTK2_RC_FILES=/dev/null
unset GTK_MODULES DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_CONFIG_HOME/gtk-2.0" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
printf '[Filechooser Settings]\nStartupMode=cwd\n' >"$XDG_CONFIG_HOME/gtk-2.0/gtkfilechooser.ini"

start_app() {  # starts the program in $WORK and waits for its main window: sets APP_PID and W
  (cd "$WORK" && exec "$APP") >"$WORK/app.out" 2>"$WORK/app.err" &
  APP_PID=$!
  PIDS+=($APP_PID)
  W=$(wait_window '^ranscope$') || fail "main window did not appear"
}
wait_window() {  # REGEX [SECONDS] -> id of the first visible window whose title matches
  local id end=$((SECONDS + ${2:-$WAIT}))
  while [ $SECONDS -le $end ]; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}
wait_gone() {  # REGEX
  local end=$((SECONDS + WAIT))
  while [ $SECONDS -le $end ]; do xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0; sleep 0.05; done
  return 1
}
wait_file() {  # PATH: true once the file exists with content (the program writes it after its dialog)
  local end=$((SECONDS + WAIT))
  while [ $SECONDS -le $end ]; do [ -s "$1" ] && return 0; sleep 0.05; done
  return 1
}
title() { xdotool getwindowname "$W"; }
wait_title() {  # TITLE: true once the main window has it
  local end=$((SECONDS + WAIT))
  while [ $SECONDS -le $end ]; do [ "$(title)" = "$1" ] && return 0; sleep 0.05; done
  return 1
}
expect_title() {  # TITLE WHAT
  wait_title "$1" || fail "$2: title is \"$(title)\", expected \"$1\""
  ok "$2"
}
wait_title_change() {  # OLD: waits until the title differs from OLD
  local end=$((SECONDS + WAIT))
  while [ $SECONDS -le $end ]; do [ "$(title)" != "$1" ] && return 0; sleep 0.05; done
  return 1
}
point() {  # WIN X Y: a real motion into the window, then to X,Y (keys follow the pointer without a WM)
  xdotool mousemove --sync --window "$1" $(($2 + 1)) $(($3 + 1)) mousemove --sync --window "$1" "$2" "$3"
}
click() { point "$W" "$1" "$2"; xdotool click 1; }
FILE_X=20 MAP_X=62 TREE_X=102 VIEW_X=145 ITEM1=38 ITEM2=59 ITEM3=80
menu() {  # MENU_X ITEM_Y [PROBE]: opens the menu under MENU_X in the menu bar, picks the item at ITEM_Y;
  # the menu is open once the pixel PROBE (default 100) pixels right of MENU_X shows its background
  point "$W" "$1" 12; xdotool click 1
  wait_pixels "$(($1 + ${3:-100})) $(($2 + 10)) DCDAD5" || fail "menu did not open"
  point "$W" $(($1 + 20)) "$2"; xdotool click 1
}
choose() {  # TITLE PATH: types PATH into the file chooser TITLE and accepts it
  local F
  F=$(wait_window "^$1\$") || fail "no \"$1\" dialog"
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
wait_pixels() {  # "X Y RRGGBB" ...: polls until the screen shows them all; sets got, want
  local args=() item x y c end=$((SECONDS + WAIT))
  want=""
  for item in "$@"; do
    read -r x y c <<<"$item"
    args+=("$x" "$y")
    want+="$c "
  done
  while [ $SECONDS -le $end ]; do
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
last_black_in_row() {  # Y X0 X1 -> the last x in [X0, X1) where the last shot is black
  convert "$WORK/shot.png" -crop "$(($3 - $2))x1+$2+$1" -depth 8 txt:- |
    awk -F'[,:]' -v x0="$2" '/#000000/ {x = x0 + $1} END {if (x != "") print x}'
}
first_black_in_column() {  # X Y0 Y1 -> the first y in [Y0, Y1) where the last shot is black
  convert "$WORK/shot.png" -crop "1x$(($3 - $2))+$1+$2" -depth 8 txt:- |
    awk -F'[,:]' -v y0="$2" '/#000000/ && !n++ {print y0 + $2}'
}
count_colour() {  # X Y W H RRGGBB -> how many pixels of that colour the box of the last shot holds
  convert "$WORK/shot.png" -crop "$3x$4+$1+$2" -depth 8 txt:- | awk -v c="#$5" 'NR > 1 && index(toupper($0), c) {n++} END {print n + 0}'
}
count_text() {  # X Y W H -> pixels of the box neither white, black nor pure green: the edges of text
  convert "$WORK/shot.png" -crop "$3x$4+$1+$2" -depth 8 txt:- |
    awk 'NR > 1 && !/#FFFFFF|#000000|#00FF00/ {n++} END {print n + 0}'
}
selected_text() {  # X Y of window WIN: the text a triple click there selects, once the selection holds it
  local text end=$((SECONDS + WAIT))
  while [ $SECONDS -le $end ]; do
    point "$1" "$2" "$3"; xdotool click --repeat 3 --delay 60 1
    text=$("$SELECTION" 2>/dev/null) || text=""
    [ -n "$text" ] && { echo "$text"; return 0; }
    sleep 0.2
  done
  return 1
}
error_text() {  # the text of the "Error" dialog, selected with a triple click as a user copies it
  local D
  D=$(wait_window '^Error$') || fail "no Error dialog"
  selected_text "$D" 100 18 || true
}
close_error() {
  local D
  D=$(wait_window '^Error$') || fail "no Error dialog"
  point "$D" 20 20; xdotool key Escape
  wait_gone '^Error$' || fail "Error dialog still open"
}
status_text() {  # the status bar's text, selected with a triple click
  local h
  h=$(xwininfo -id "$W" | awk '/Height:/ {print $NF}')
  selected_text "$W" 100 $((h - 10)) || true
}
wait_status() {  # EXTENDED_REGEX: polls the status bar until it matches; sets status
  local end=$((SECONDS + WAIT))
  while [ $SECONDS -le $end ]; do
    status=$(status_text)
    [[ $status =~ $1 ]] && return 0
    sleep 0.2
  done
  return 1
}
quit_app() {  # File > Quit; expects exit status 0 and nothing on stderr
  local end=$((SECONDS + WAIT))
  menu $FILE_X $ITEM3
  while [ $SECONDS -le $end ]; do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.05; done
  wait "$APP_PID" || fail "ranscope exited with status $?"
  ok "Quit ends the program with status 0"
  [ ! -s "$WORK/app.err" ] || fail "ranscope wrote to stderr"
  ok "nothing on stderr"
}
