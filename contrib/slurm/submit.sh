#!/usr/bin/env bash
# Submits a seeded ev.flip search as a Slurm job array of SHARDS shards, and the merge of their partial
# results as a job that runs once every shard has succeeded. Run it in the folder that holds records.tab
# and trees.tab; the jobs run there too. Settings, from the environment:
#   SHARDS        number of shards, one array task each                     (default 8)
#   SEED          the seed of the search, 1 or more                         (default 1)
#   FLIP_OPTIONS  the other options of ev.flip, e.g. "-r 100 -p 16"         (default none)
#   PARTS         folder of the partial results                             (default parts)
#   OUT           the merged reconstruction table                           (default flip.tab)
#   RANMOR        the ranmor program                                        (default ranmor)
#   SBATCH_OPTIONS  more sbatch options for both jobs, e.g. "--partition=long --time=12:00:00"
#   SBATCH_WAIT   1: wait for the array and then for the merge (sbatch --wait), and fail if either fails
# Running it again with the same settings resubmits the array; shards already complete end at once. It
# refuses to start while OUT exists.
set -euo pipefail
set -f
here=$(dirname "$(readlink -f "$0")")
export SHARDS=${SHARDS:-8} SEED=${SEED:-1} FLIP_OPTIONS=${FLIP_OPTIONS:-} PARTS=${PARTS:-parts} \
  OUT=${OUT:-flip.tab} RANMOR=${RANMOR:-ranmor}
case "$SHARDS" in '' | *[!0-9]* | 0) echo "submit.sh: SHARDS must be a number of at least 1" >&2; exit 2 ;; esac
# ev.flip refuses a seed that is no number or below 1: every shard of the array would fail on it at once.
if ! [[ $SEED =~ ^([0-9]+|0[xX][0-9a-fA-F]+)$ && ${SEED#0[xX]} =~ [1-9a-fA-F] ]]; then
  echo "submit.sh: SEED must be a number of at least 1" >&2
  exit 2
fi
# A word that is no option or value ends the options of ev.flip, which then refuses the --shard and -o put
# after FLIP_OPTIONS: every shard of the array would fail on it, so it is refused here, before anything is
# queued.
# So does an option ev.flip does not have, and one whose value is missing at the end.
value=0
for word in $FLIP_OPTIONS; do
  if [ "$value" = 1 ]; then value=0; continue; fi
  case "$word" in
    - | --) echo "submit.sh: FLIP_OPTIONS: '$word' would end the options of ev.flip" >&2; exit 2 ;;
    -?*)
      name=${word#-}
      name=${name#-}
      case "${name%%=*}" in
        b | brlen | v | verbose | q | quiet | plain) ;;
        c | columns | f | fill | m | random | found | point | symp | vic | o | output | p | procs | r | replicates | \
          seed | shard | z | size | sympSize) [[ $word == *=* ]] || value=1 ;;
        *) echo "submit.sh: FLIP_OPTIONS: '$word' is no option of ev.flip (see ranmor help ev.flip)" >&2; exit 2 ;;
      esac ;;
    *) echo "submit.sh: FLIP_OPTIONS: '$word' is no option of ev.flip, nor the value of one" >&2; exit 2 ;;
  esac
done
if [ "$value" = 1 ]; then
  echo "submit.sh: FLIP_OPTIONS: '$word' needs a value after it" >&2
  exit 2
fi
[ -f records.tab ] && [ -f trees.tab ] || { echo "submit.sh: no records.tab and trees.tab here" >&2; exit 2; }
# Every shard would fail at once without a program to run: better said here than in SHARDS logs.
command -v -- "$RANMOR" >/dev/null ||
  { echo "submit.sh: RANMOR: no program $RANMOR (give its full path, or put it on the path)" >&2; exit 2; }
# The merge job writes OUT only when every shard succeeds: a table left from an earlier run would pass
# for the result of this one when a shard fails or times out.
if [ -e "$OUT" ]; then
  echo "submit.sh: $OUT is there already, from an earlier run; remove it, or set OUT to another file" >&2
  exit 2
fi
mkdir -p "$PARTS"
wait=()
if [ "${SBATCH_WAIT:-0}" = 1 ]; then wait=(--wait); fi
# With --wait, sbatch prints the job number at once but fails only when the job has ended: a failure names
# the job and its logs, as the user would otherwise see nothing at all.
# shellcheck disable=SC2086
if ! array=$(sbatch --parsable "${wait[@]}" ${SBATCH_OPTIONS:-} --array=1-"$SHARDS" "$here/flip-array.sbatch")
then
  array=${array%%;*}
  [ -n "$array" ] || { echo "submit.sh: the shard array was not submitted" >&2; exit 1; }
  echo "submit.sh: a shard of job array $array failed (logs slurm-${array}_K.out); the merge was not submitted;" \
    "run this again to rerun the shards not complete" >&2
  exit 1
fi
array=${array%%;*}
echo "shards: job array $array (1-$SHARDS)"
# shellcheck disable=SC2086
if ! merge=$(sbatch --parsable "${wait[@]}" ${SBATCH_OPTIONS:-} --dependency=afterok:"$array" \
  --kill-on-invalid-dep=yes "$here/merge.sbatch"); then
  merge=${merge%%;*}
  [ -n "$merge" ] || { echo "submit.sh: the merge job was not submitted" >&2; exit 1; }
  echo "submit.sh: the merge job $merge failed (log slurm-$merge.out); $OUT was not written" >&2
  exit 1
fi
echo "merge: job ${merge%%;*}, writes $OUT once every shard has succeeded"
