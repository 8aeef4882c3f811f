#!/usr/bin/env bash
#SBATCH --job-name=ranmor-merge
#SBATCH --output=slurm-%j.out
# Merges the partial results in PARTS into the reconstruction table OUT. Submitted by submit.sh to run
# once every task of the shard array has succeeded (--dependency=afterok).
set -euo pipefail
exec "${RANMOR:-ranmor}" ev.merge -o "${OUT:-flip.tab}" "${PARTS:-parts}"
