#!/bin/sh
# Compares a build with the code of an earlier commit, side by side in one run (started by
# `bench/run.sh BUILD_DIR --against COMMIT`):
#   bench/compare.sh BUILD_DIR COMMIT
# COMMIT is checked out into ${TMPDIR:-/tmp}/ranmor-against-SHORT (kept for the next run) and built there
# with ${JOBS:-3} jobs, with this tree's bench/flip_bench.cpp when it builds against that code, so that
# both sides time the same work. The machine may be shared and noisy: every timing is a median of
# ${PAIRS:-3} alternating pairs (old, new, old, new, ...), and only ratios of medians are compared.
# Environment: OLDTREE (where to check COMMIT out), PAIRS, MAP_PAIRS (default 1), JOBS, FILTER (flip_bench cases, default: the fast path and the floor), SKIP (words
# among bench, comb, real, memory, map: sections to leave out).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NEW=$(cd "$1" && pwd)
COMMIT=$(git -C "$ROOT" rev-parse --short "$2")
PAIRS=${PAIRS:-3}
SKIP=${SKIP:-}
OLDTREE=${OLDTREE:-${TMPDIR:-/tmp}/ranmor-against-$COMMIT}
OLD=$OLDTREE/build
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
skip() { case " $SKIP " in *" $1 "*) return 0 ;; esac; return 1; }

echo "== building $COMMIT in $OLDTREE"
[ -d "$OLDTREE" ] || git -C "$ROOT" worktree add --detach "$OLDTREE" "$COMMIT" >/dev/null
cmake -S "$OLDTREE" -B "$OLD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRANMOR_VIEWER=OFF >/dev/null
git -C "$OLDTREE" checkout -q -- bench/flip_bench.cpp
cp "$ROOT/bench/flip_bench.cpp" "$OLDTREE/bench/flip_bench.cpp"
if ! cmake --build "$OLD" -j"${JOBS:-3}" --target flip_bench >"$WORK/build.log" 2>&1; then
  echo "(this tree's flip_bench.cpp does not build against $COMMIT: its own benchmark is used)"
  git -C "$OLDTREE" checkout -q -- bench/flip_bench.cpp
fi
cmake --build "$OLD" -j"${JOBS:-3}" --target ranmor flip_bench gendata >"$WORK/build.log" 2>&1 ||
  { cat "$WORK/build.log"; exit 1; }
echo "== machine: $(nproc) cores available; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { echo "$1 $2" | awk '{printf "%.2f", $2 ? $1 / $2 : 0}'; }

# run SIDE LABEL COMMAND...: one timed run of old or new ranmor (RANMOR in the command stands for it);
# keeps the wall seconds in $WORK/SIDE.LABEL.wall and the peak resident megabytes in $WORK/SIDE.LABEL.mb.
run() {
  side=$1 label=$2
  shift 2
  bin=$OLD/cli/ranmor
  [ "$side" = new ] && bin=$NEW/cli/ranmor
  cmd=
  for a in "$@"; do [ "$a" = RANMOR ] && a=$bin; cmd="$cmd '$a'"; done
  start=$(date +%s%N)
  eval "/usr/bin/time -f %M -o '$WORK/time' $cmd" >"$WORK/$side.$label.stdout"
  echo "$(date +%s%N) $start" | awk '{printf "%.3f\n", ($1 - $2) / 1e9}' >>"$WORK/$side.$label.wall"
  awk '{printf "%.0f\n", $1 / 1024}' "$WORK/time" >>"$WORK/$side.$label.mb"
}

# paired LABEL DESCRIPTION COMMAND...: PAIRS alternating runs of both sides, then medians and ratio, and
# whether the outputs (the table written with -o out.SIDE.tab, or standard output) are the same bytes.
paired() {
  label=$1 what=$2
  shift 2
  k=0
  while [ $k -lt "$PAIRS" ]; do
    for side in old new; do
      run $side "$label" "$@"
      [ -f out.tab ] && mv out.tab "out.$side.tab"
    done
    k=$((k + 1))
  done
  o=$(median <"$WORK/old.$label.wall") n=$(median <"$WORK/new.$label.wall")
  om=$(median <"$WORK/old.$label.mb") nm=$(median <"$WORK/new.$label.mb")
  same=different
  if [ -f out.old.tab ]; then cmp -s out.old.tab out.new.tab && same=same; else
    cmp -s "$WORK/old.$label.stdout" "$WORK/new.$label.stdout" && same=same; fi
  echo "$what: $o s -> $n s (${PAIRS} pairs, medians): $(ratio "$o" "$n")x faster; peak $om MB -> $nm MB" \
    "($(echo "$nm $om" | awk '{printf "%.0f", $2 ? 100 * $1 / $2 : 0}') %); outputs $same"
}

if ! skip bench; then
  echo "== tried codes per second (flip_bench, medians of $PAIRS alternating runs)"
  k=0
  while [ $k -lt "$PAIRS" ]; do
    for side in old new; do
      dir=$OLD
      [ "$side" = new ] && dir=$NEW
      "$dir/bench/flip_bench" --benchmark_filter="${FILTER:-fast\$|floor}" --benchmark_min_time=0.5 \
        --benchmark_format=json --benchmark_out="$WORK/bench.$side.$k.json" >/dev/null 2>&1
    done
    k=$((k + 1))
  done
  python3 - "$WORK" "$PAIRS" <<'EOF'
import json, statistics, sys
work, pairs = sys.argv[1], int(sys.argv[2])
rate = {"old": {}, "new": {}}
for side in rate:
    for k in range(pairs):
        for b in json.load(open(f"{work}/bench.{side}.{k}.json"))["benchmarks"]:
            if "items_per_second" in b:
                rate[side].setdefault(b["name"].split("/min_time")[0], []).append(b["items_per_second"])
med = {s: {n: statistics.median(v) for n, v in r.items()} for s, r in rate.items()}
print(f"{'benchmark':40} {'old /s':>14} {'new /s':>14} {'ratio':>7} {'new per floor':>14}")
for name in sorted(med["new"]):
    o, n = med["old"].get(name), med["new"][name]
    case = name.split("/")[1]
    fl = med["new"].get("floor/" + case)
    per = f"{fl / n:13.1f}x" if name.startswith("tried/") and name.endswith("/fast") and fl else ""
    print(f"{name:40} {o or 0:14.0f} {n:14.0f} {(n / o if o else 0):6.2f}x {per:>14}")
EOF
fi

cd "$WORK"
GEN=$NEW/bench/gendata
if ! skip comb; then
  echo "== one core: ev.flip --seed 1 -p 1 -r 1 on a comb of 10,000 terminals, 20,000 pixels"
  mkdir comb && (cd comb && "$GEN" . 10000 20000 comb &&
    paired comb "comb 10,000" taskset -c 0 RANMOR ev.flip --seed 1 -p 1 -r 1 -o out.tab)
fi
if ! skip real; then
  echo "== one core: ev.flip --seed 1 -p 1 -r 100 on a balanced tree of 650 terminals, 2,500 pixels"
  mkdir real && (cd real && "$GEN" . 650 2500 balanced &&
    paired real "650 terminals" taskset -c 0 RANMOR ev.flip --seed 1 -p 1 -r 100 -o out.tab)
fi
if ! skip memory; then
  echo "== memory: ev.flip --seed 1 -p 15 -r 1 on 10,000 taxa, 30,000 pixels, balanced"
  mkdir memory && (cd memory && "$GEN" . 10000 30000 balanced &&
    PAIRS=1 paired memory "15 workers, 10,000 taxa" RANMOR ev.flip --seed 1 -p 15 -r 1 -o out.tab)
fi
if ! skip map; then
  echo "== ev.map: one reconstruction of 650 terminals over a 2048 x 1024 world image"
  mkdir map && cd map
  "$GEN" . 650 30000 balanced  # records over most of the world: crops of 1641 x 904 pixels
  gdal_translate -q -of PNG -outsize 2048 1024 "$ROOT/example/world.jpg" world.png
  "$NEW/cli/ranmor" ev.flip --seed 1 -p 1 -r 1 -o recs.tab
  for side in old new; do mkdir "$side"; cp records.tab trees.tab recs.tab world.png "$side/"; done
  # The old command draws a reconstruction's maps in one task: a pair takes minutes, so one by default.
  for cores in "$(nproc)" 6; do
    k=0
    while [ $k -lt "${MAP_PAIRS:-1}" ]; do
      for side in old new; do
        (cd "$side" && run $side "map$cores" taskset -c "0-$((cores - 1))" RANMOR ev.map -i recs.tab world.png)
      done
      k=$((k + 1))
    done
    o=$(median <"$WORK/old.map$cores.wall") n=$(median <"$WORK/new.map$cores.wall")
    echo "on $cores cores: $o s -> $n s: $(ratio "$o" "$n")x faster; peak" \
      "$(median <"$WORK/old.map$cores.mb") MB -> $(median <"$WORK/new.map$cores.mb") MB"
  done
  # The same pixels: gdalinfo's checksum of every band of every map.
  sums() { for f in "$1"/*.png; do [ "$f" = "$1/world.png" ] || echo "$(basename "$f") $(gdalinfo -checksum "$f" | grep Checksum | tr '\n' ' ')"; done; }
  sums old >old.sums
  sums new >new.sums
  echo "maps: $(wc -l <new.sums) files; pixels $(cmp -s old.sums new.sums && echo same || echo DIFFERENT);" \
    "$(du -sb old --exclude=world.png --exclude='*.tab' | cut -f1) -> $(du -sb new --exclude=world.png --exclude='*.tab' | cut -f1) bytes"
  cd ..
fi
