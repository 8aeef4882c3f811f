#!/usr/bin/env bash
# The manual page must show every command's and topic's help as a terminal shows it: each section of the
# page, read back from troff, is the program's own help with its tabs expanded to stops of eight columns.
# Usage: manpage_test.sh path/to/ranmor path/to/ranmor.1
set -euo pipefail
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$(realpath "$1")" "$bin/ranmor"
page=$2
export PATH="$bin:$PATH"

# The literal lines of the block that follows the line $1 of the page, with troff's escapes undone.
block() {
  awk -v head="$1" '$0 == head { on = 1; next } on && $0 == ".nf" { next } on && $0 == ".fi" { exit } on' "$page" |
    sed -e 's/^\\&//' -e 's/\\e/\\/g'
}

fail=0
check() {  # head, help arguments...
  local head=$1
  shift
  if ! diff <(ranmor help "$@" | expand) <(block "$head") >"$bin/diff"; then
    echo "ranmor.1: \"$head\" differs from ranmor help $*:"
    cat "$bin/diff"
    fail=1
  fi
}

check ".SH DESCRIPTION"
names=$(ranmor help |
  awk '/^The commands are:|^Additional help topics:/ { on = 1; next } on && /^    [^ ]/ { print $1 }')
[ -n "$names" ]
for name in $names; do
  check ".SS $name" "$name"
done
exit "$fail"
