#!/usr/bin/env bash
# The cluster recipe of contrib/slurm on a real Slurm: installs Slurm and munge (Debian 12), writes a
# single-node configuration for this machine into a scratch folder, starts munged, slurmctld and slurmd
# itself, submits the shard array and the merge job with contrib/slurm/submit.sh (sbatch --wait), and
# compares the merged table byte for byte with the table of the same search on one machine. Every daemon
# it started is stopped on the way out, whatever happens; one that does not start fails the test with its
# log. Needs root (apt-get, and slurmd runs jobs as their user). Nothing outside the scratch folder is
# configured: the system's own Slurm and munge, if any, are left alone.
#
#   scripts/slurm-test.sh            uses build/cli/ranmor (built first when missing)
#   RANMOR=path scripts/slurm-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -ne 0 ]; then echo "slurm-test.sh: run as root (apt-get, slurmd)" >&2; exit 1; fi
if ! command -v slurmctld >/dev/null || ! command -v slurmd >/dev/null || ! command -v munged >/dev/null ||
   ! command -v sbatch >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends slurm-wlm munge python3 >/dev/null
fi

RANMOR=${RANMOR:-$root/build/cli/ranmor}
if [ ! -x "$RANMOR" ]; then bash scripts/build.sh; fi
RANMOR=$(readlink -f "$RANMOR")

work=$(mktemp -d /tmp/ranmor-slurm.XXXXXX)
chmod 755 "$work"
pids=()
fail() {
  echo "slurm-test.sh: $*" >&2
  exit 1
}
stop() {
  local code=$?
  # The jobs first, while the controller still runs, then every daemon this script started.
  if [ -f "$work/slurm.conf" ] && [ -n "${SLURM_CONF:-}" ]; then
    scancel --quiet --full --user=root >/dev/null 2>&1 || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ "$code" -eq 0 ]; then rm -rf "$work"; else echo "slurm-test.sh: scratch folder kept: $work" >&2; fi
  exit "$code"
}
trap stop EXIT
trap 'exit 1' INT TERM

# A daemon's process id from its pid file, waiting for it to appear; its log when it does not.
started() {
  local name=$1 pidfile=$2 log=$3
  for _ in $(seq 100); do
    if [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      pids+=("$(cat "$pidfile")")
      return 0
    fi
    sleep 0.1
  done
  echo "slurm-test.sh: $name did not start; its log:" >&2
  cat "$log" >&2 2>/dev/null || true
  exit 1
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# munge, with a key and a socket of its own.
mkdir -p "$work/munge"
chmod 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --force --socket="$work/munge/munge.sock" --key-file="$work/munge/munge.key" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed" || { cat "$work/munge/munged.log" >&2 2>/dev/null || true; fail "munged did not start"; }
started munged "$work/munge/munged.pid" "$work/munge/munged.log"

# Slurm: one node, this machine, as slurmd -C describes it.
node=ranmortest
hardware=$(slurmd -C | head -n 1 | sed 's/^NodeName=[^ ]* //')
mkdir -p "$work/ctld" "$work/spool"
cat >"$work/slurm.conf" <<EOF
ClusterName=ranmortest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/munge.sock
StateSaveLocation=$work/ctld
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
InactiveLimit=0
KillWait=5
MinJobAge=300
NodeName=$node NodeHostname=$(hostname -s) NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm.conf

slurmctld -f "$SLURM_CONF" -i || { cat "$work/slurmctld.log" >&2 2>/dev/null || true; fail "slurmctld did not start"; }
started slurmctld "$work/slurmctld.pid" "$work/slurmctld.log"
slurmd -f "$SLURM_CONF" -N "$node" || { cat "$work/slurmd.log" >&2 2>/dev/null || true; fail "slurmd did not start"; }
started slurmd "$work/slurmd.pid" "$work/slurmd.log"

# The node comes up once slurmd has registered with the controller.
for i in $(seq 60); do
  state=$(sinfo -h -n "$node" -o %T 2>/dev/null || true)
  case "$state" in idle*|mixed*|allocated*) break ;; esac
  if [ "$i" -eq 60 ]; then
    echo "slurm-test.sh: node $node is '$state', not idle; the logs:" >&2
    cat "$work/slurmctld.log" "$work/slurmd.log" >&2
    exit 1
  fi
  sleep 1
done

# The data: the bundled example with its tree twice more under other names, so that shards cut trees.
data=$work/data
mkdir -p "$data"
cp example/records.tab "$data/"
awk -F'\t' 'BEGIN { OFS = "\t" } NR == 1 { print; next } { rows[++n] = $0 }
  END {
    for (k = 0; k < 3; k++)
      for (i = 1; i <= n; i++) {
        split(rows[i], f, "\t"); if (k > 0) f[1] = f[1] "-" k
        line = f[1]; for (j = 2; j <= length(f); j++) line = line "\t" f[j]; print line
      }
  }' example/trees.tab >"$data/trees.tab"

options="-p 5 -r 20"
seed=7
shards=4
(cd "$data" && "$RANMOR" ev.flip --seed "$seed" $options -o whole.tab)

# As the README's "On a cluster" says, with the jobs waited for.
cd "$data"
SHARDS=$shards SEED=$seed FLIP_OPTIONS=$options RANMOR=$RANMOR \
  SBATCH_OPTIONS="--time=04:00:00" SBATCH_WAIT=1 bash "$root/contrib/slurm/submit.sh" ||
  { cat "$work/slurmctld.log" "$work/slurmd.log" slurm-*.out >&2 2>/dev/null || true; fail "the jobs failed"; }

for k in $(seq "$shards"); do [ -f "parts/shard-$k.part" ] || fail "no parts/shard-$k.part: $(ls parts)"; done
cmp whole.tab flip.tab || fail "the merged table differs from the one-machine table"

# Settings that could only make every shard fail, or a table that would outlive a failed merge, are refused
# before anything is submitted: submit.sh fails with its message and no job is queued.
submitted=$(squeue -h -o %i | wc -l)
refused() {  # refused MESSAGE VAR=VALUE...
  local message=$1 err
  shift
  if err=$(env SHARDS=$shards SEED=$seed FLIP_OPTIONS="$options" RANMOR="$RANMOR" "$@" \
    bash "$root/contrib/slurm/submit.sh" 2>&1); then fail "submit.sh $* was not refused"; fi
  [[ $err == *"$message"* ]] || fail "submit.sh $*: '$err', not '$message'"
}
refused "no program /nonexistent/ranmor" RANMOR=/nonexistent/ranmor
refused "SEED must be a number of at least 1" SEED=0
refused "'records.tab' is no option" FLIP_OPTIONS="$options records.tab"
refused "'--replicate' is no option of ev.flip" FLIP_OPTIONS="$options --replicate 5"
refused "'--vic' needs a value after it" FLIP_OPTIONS="$options --vic"
refused "flip.tab is there already"
[ "$(squeue -h -o %i | wc -l)" -eq "$submitted" ] || fail "a refused submit.sh queued jobs"

# A run whose shards fail is reported as failed, and writes no table.
if SHARDS=$shards SEED=$seed FLIP_OPTIONS="$options --vic 0" PARTS=failed OUT=failed.tab RANMOR=$RANMOR \
  SBATCH_OPTIONS="--time=04:00:00" SBATCH_WAIT=1 bash "$root/contrib/slurm/submit.sh" >/dev/null 2>failed.err; then
  fail "the jobs of shards that fail succeeded"
fi
grep -q "failed" failed.err || fail "a failed shard array is not reported: $(cat failed.err)"
[ ! -e failed.tab ] || fail "the shards failed but failed.tab was written"

# Resubmitting the array redoes nothing: every shard is complete.
rm flip.tab
SHARDS=$shards SEED=$seed FLIP_OPTIONS=$options RANMOR=$RANMOR \
  SBATCH_OPTIONS="--time=04:00:00" SBATCH_WAIT=1 bash "$root/contrib/slurm/submit.sh" >/dev/null ||
  fail "the resubmitted jobs failed"
[ "$(grep -l "already complete in parts/shard-" slurm-*.out | wc -l)" -eq "$shards" ] ||
  fail "a resubmitted shard ran again"
cmp whole.tab flip.tab || fail "the merged table of the resubmission differs"
echo "slurm-test.sh: $shards shards on Slurm merged into the one-machine table byte for byte"
