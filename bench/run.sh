#!/bin/sh
# Reruns the flip search's measurements against an existing build:
#   bench/run.sh [BUILD_DIR]                    (default: build; builds nothing)
#   bench/run.sh [BUILD_DIR] --against COMMIT   (builds COMMIT beside it and compares the two)
# Prints tried codes per second by plain DownPass and by the fast path, the wall time and peak memory of
# ev.flip on all cores and on one core (with the share of CPU time the hypervisor took meanwhile), the
# same work as separate processes (what the machine allows), two cores against one, and a run that keeps
# more than 3,000 equal-cost answers.
#
# With --against, COMMIT is checked out into a worktree of its own (under ${TMPDIR:-/tmp}) and built
# there (targets ranmor, flip_bench, gendata, with ${JOBS:-3} jobs), with this tree's flip_bench.cpp so
# that both measure the same work; then both builds run side by side, in alternating pairs, and the
# ratios of the medians are printed: tried codes per second, whole ev.flip runs on one core, peak memory
# of a wide run, ev.map, and whether the tables they write are the same bytes. Nothing else runs then.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
AGAINST=
if [ $# -gt 0 ]; then
  [ "$1" = --against ] && [ $# -eq 2 ] || { echo "usage: run.sh [BUILD_DIR] [--against COMMIT]" >&2; exit 2; }
  AGAINST=$2
fi
RANMOR=$BUILD/cli/ranmor
GENDATA=$BUILD/bench/gendata
for f in "$RANMOR" "$GENDATA" "$BUILD/bench/flip_bench"; do
  [ -x "$f" ] || { echo "run.sh: $f is missing; build the targets ranmor gendata flip_bench first" >&2; exit 1; }
done
if [ -n "$AGAINST" ]; then
  exec "$(dirname "$0")/compare.sh" "$BUILD" "$AGAINST"
fi
CORES=$(nproc)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "== machine: $CORES cores available; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== tried codes per second"
"$BUILD/bench/flip_bench" --benchmark_min_time=1

# One ev.flip run under /usr/bin/time: prints wall seconds and peak resident memory, and keeps the wall
# time in $WORK/walls.LABEL.
# (The wall time is taken with date, to the millisecond; /usr/bin/time gives hundredths.)
timed() {
  label=$1
  shift
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$WORK/time" "$@" >/dev/null
  wall=$(echo "$(date +%s%N) $start" | awk '{printf "%.3f", ($1 - $2) / 1e9}')
  read -r kb <"$WORK/time"
  echo "$wall" >>"$WORK/walls.$label"
  echo "$label: ${wall} s wall, $((kb / 1024)) MB peak"
}

# CPU time the hypervisor took from this machine ("steal" in /proc/stat), as a share of all CPU time.
ticks() { awk '/^cpu /{print $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9}' /proc/stat; }
median() { sort -n "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "== scaling: ev.flip -p $((4 * CORES)) -r 2 on 500 terminals, 3,000 pixels, balanced"
mkdir "$WORK/t500" && cd "$WORK/t500"
"$GENDATA" . 500 3000 balanced
for seed in 1 2 3; do
  rm -f "$WORK/walls.all" "$WORK/walls.one"
  stolen=0 total=0
  for run in 1 2 3 4 5; do
    set -- $(ticks)
    s0=$1 t0=$2
    timed all "$RANMOR" ev.flip -p $((4 * CORES)) -r 2 --seed $seed -o out.tab
    set -- $(ticks)
    stolen=$((stolen + $1 - s0)) total=$((total + $2 - t0))
    timed one taskset -c 0 "$RANMOR" ev.flip -p $((4 * CORES)) -r 2 --seed $seed -o out.tab
  done
  all=$(median "$WORK/walls.all") one=$(median "$WORK/walls.one")
  echo "seed $seed: median $all s on all $CORES cores, $one s on one: speed-up" \
    "$(echo "$one $all" | awk '{printf "%.1f", $1 / $2}')x; during the runs on all cores the hypervisor" \
    "took $(echo "$stolen $total" | awk '{printf "%.0f", $2 ? 100 * $1 / $2 : 0}') % of the CPU time"
done

echo "== ceiling: the same number of workers as $CORES separate processes of 4 workers each, side by side"
rm -f "$WORK/walls.procs" "$WORK/walls.all"
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  k=1
  while [ $k -le "$CORES" ]; do
    "$RANMOR" ev.flip -p 4 -r 2 --seed $k -o "proc$k.tab" &
    k=$((k + 1))
  done
  wait
  echo "$(date +%s%N) $start" | awk '{printf "%.3f\n", ($1 - $2) / 1e9}' >>"$WORK/walls.procs"
  timed all "$RANMOR" ev.flip -p $((4 * CORES)) -r 2 --seed 1 -o out.tab
done
echo "median $(median "$WORK/walls.procs") s as $CORES processes, $(median "$WORK/walls.all") s as one process"

if [ "$CORES" -ge 2 ]; then
  echo "== two cores: ev.flip -p 8 -r 2 under taskset -c 0,1 and -c 0"
  rm -f "$WORK/walls.two" "$WORK/walls.one"
  for run in 1 2 3 4 5; do
    timed two taskset -c 0,1 "$RANMOR" ev.flip -p 8 -r 2 --seed 1 -o out.tab
    timed one taskset -c 0 "$RANMOR" ev.flip -p 8 -r 2 --seed 1 -o out.tab
  done
  two=$(median "$WORK/walls.two") one=$(median "$WORK/walls.one")
  echo "median $two s on two cores, $one s on one: speed-up $(echo "$one $two" | awk '{printf "%.2f", $1 / $2}')x"
fi

echo "== memory: many equal-cost answers (500 terminals, 200 of them twin cherries, 3,000 sparse pixels)"
mkdir "$WORK/twins" && cd "$WORK/twins"
"$GENDATA" . 500 3000 balanced 1 1 200 sparse
/usr/bin/time -f "%e %M" -o "$WORK/time" "$RANMOR" ev.flip -v -m 1 -p 60 -r 300 --seed 1 -o out.tab | grep '^Tree'
read -r wall kb <"$WORK/time"
echo "kept: $(cut -f2 out.tab | sort -u | grep -vc '^ID$') reconstructions; ${wall} s wall, $((kb / 1024)) MB peak"
