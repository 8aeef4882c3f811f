#!/usr/bin/env bash
# Makes the README's picture of ranscope: the bundled example under a virtual X server, opened through
# the real menus and file choosers (data folder, world image, a seeded search's table): the first view,
# the map fitted to its pane and the whole tree with its labels, root selected.
set -euo pipefail
cd "$(dirname "$0")/.."
ranmor=$PWD/build/cli/ranmor ranscope=$PWD/build/viewer/ranscope
[ -x "$ranscope" ] || bash scripts/build.sh >/dev/null
work=$(mktemp -d) home=$(mktemp -d) pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work" "$home"; }
trap cleanup EXIT
cp example/records.tab example/trees.tab example/world.jpg "$work"
(cd "$work" && "$ranmor" ev.flip --seed 1 -r 20 -o recs.tab)

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")" HOME="$home" NO_AT_BRIDGE=1 GTK2_RC_FILES=/dev/null LC_ALL=C.UTF-8
mkdir -p "$HOME/.config/gtk-2.0"
printf '[Filechooser Settings]\nStartupMode=cwd\n' >"$HOME/.config/gtk-2.0/gtkfilechooser.ini"
(cd "$work" && exec "$ranscope") 2>/dev/null &
pids+=($!)

window() { for _ in $(seq 200); do xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 && return; sleep 0.05; done; return 1; }
point() { xdotool mousemove --sync --window "$1" $(($2 + 1)) $(($3 + 1)) mousemove --sync --window "$1" "$2" "$3"; }
menu() { point "$W" "$1" 12; xdotool click 1; sleep 0.3; point "$W" $(($1 + 20)) "$2"; xdotool click 1; }
choose() {
  local f; f=$(window "^$1\$")
  point "$f" 20 20; xdotool key ctrl+l; xdotool type --delay 10 "$2"; xdotool key Return; sleep 0.5
}
W=$(window '^ranscope$')
xdotool windowsize --sync "$W" 1100 560
sleep 0.3
menu 62 38 && choose "Open Raster Map" "$work/world.jpg"
menu 20 38 && choose "Open Data" "$work/"
menu 20 59 && choose "Open Reconstruction" "$work/recs.tab"
sleep 0.5
mkdir -p doc/pictures
import -window root -crop 1100x560+0+0 doc/pictures/ranscope.png
echo "doc/pictures/ranscope.png: $(xdotool getwindowname "$W")"
