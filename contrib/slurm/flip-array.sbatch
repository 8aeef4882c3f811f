#!/usr/bin/env bash
#SBATCH --job-name=ranmor-flip
#SBATCH --output=slurm-%A_%a.out
# One shard of a seeded ev.flip search: array task K runs part K of SHARDS and writes its partial result
# to PARTS/shard-K.part. A shard whose complete partial result is already there ends at once, so the
# whole array can be resubmitted after a time-out. Submitted by submit.sh, which sets:
#   SHARDS, SEED, PARTS, RANMOR, FLIP_OPTIONS (the same ev.flip options for every shard)
set -euo pipefail
set -f  # FLIP_OPTIONS is split into words, never expanded as file patterns
: "${SHARDS:?set SHARDS}" "${SEED:?set SEED}" "${SLURM_ARRAY_TASK_ID:?run this as a job array}"
PARTS=${PARTS:-parts}
# shellcheck disable=SC2086
exec "${RANMOR:-ranmor}" ev.flip --seed "$SEED" ${FLIP_OPTIONS:-} \
  --shard "$SLURM_ARRAY_TASK_ID/$SHARDS" -o "$PARTS/shard-$SLURM_ARRAY_TASK_ID.part"
