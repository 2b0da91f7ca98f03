#!/usr/bin/env bash
# One sweep of the dumbbell (3 bottleneck buffers x 4 pair counts x 3 seeds,
# 36 runs) run in several ways; every way must write the same sweep.csv, byte
# for byte, as the first.
#
#   sweep-three-ways.sh VELK2_SIM WAY...
#
# Ways: jobs      velk2-sim sweep --jobs 4
#       xargs     velk2-sim sweep --emit | xargs -P 4, then velk2-sim collect
#       parallel  velk2-sim sweep --emit | GNU parallel, then velk2-sim collect
#                 (installs Debian's parallel when it is missing and this runs as root)
#       slurm     scripts/slurm-sweep on a one-node Slurm that this script starts
#                 and stops (skipped where slurm-wlm is not installed)
# A way that cannot run here is skipped with a line saying why.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: sweep-three-ways.sh VELK2_SIM WAY..." >&2
  exit 2
fi
sim=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
slurm_sweep=$here/../../../scripts/slurm-sweep
work=$(mktemp -d "${TMPDIR:-/tmp}/velk2-sweep-XXXXXX")
daemons=()
cleanup() {
  for pid in "${daemons[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/dumbbell.json" << 'EOF'
{
  "name": "dumbbell sweep",
  "duration": "3s",
  "dumbbell": {
    "pairs": 4,
    "access": {"rate": "100Mbps", "delay": "30ms", "buffer": "1MB"},
    "bottleneck": {"rate": "10Mbps", "delay": "30ms", "buffer": "100kB"},
    "connection": {"kind": "tcp", "name": "bulk", "start": 0, "bytes": "200kB"},
    "stagger": "100ms"
  }
}
EOF
cat > "$work/sweep.json" << 'EOF'
{
  "scenario": "dumbbell.json",
  "grid": {"dumbbell.bottleneck.buffer": ["30kB", "100kB", "300kB"], "dumbbell.pairs": [1, 2, 4, 8]},
  "seeds": 3
}
EOF

run_jobs() { "$sim" sweep "$work/sweep.json" --out "$1" --jobs 4; }

run_xargs() {
  "$sim" sweep "$work/sweep.json" --out "$1" --emit | xargs -d '\n' -n 1 -P 4 sh -c
  "$sim" collect "$1"
}

run_parallel() {
  if ! command -v parallel > /dev/null; then
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get > /dev/null; then
      echo "skip parallel: GNU parallel is not installed (Debian: parallel)"
      return 3
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq parallel > /dev/null
  fi
  "$sim" sweep "$work/sweep.json" --out "$1" --emit | parallel --will-cite -j 4
  "$sim" collect "$1"
}

# A controller and a node daemon on this host, with no authentication beyond
# the host's own: enough for a test, not for a cluster.
start_slurm() {
  local conf=$work/slurm-daemons port host
  mkdir -p "$conf/state" "$conf/spool"
  host=$(hostname -s)
  port=$((20000 + RANDOM % 20000))
  cat > "$conf/slurm.conf" << EOF
ClusterName=velk2test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/none
CredType=cred/none
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$conf/state
SlurmdSpoolDir=$conf/spool
SlurmctldPidFile=$conf/slurmctld.pid
SlurmdPidFile=$conf/slurmd.pid
SlurmctldLogFile=$conf/slurmctld.log
SlurmdLogFile=$conf/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
MpiDefault=none
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=sweep Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$conf/slurm.conf
  slurmctld -D -f "$SLURM_CONF" > "$conf/slurmctld.out" 2>&1 &
  daemons+=($!)
  slurmd -D -f "$SLURM_CONF" > "$conf/slurmd.out" 2>&1 &
  daemons+=($!)
  for _ in $(seq 60); do
    if sinfo -h -o %t 2> /dev/null | grep -q idle; then return 0; fi
    sleep 0.5
  done
  echo "slurm did not come up; its logs:" >&2
  tail -n 20 "$conf"/*.log "$conf"/*.out >&2 || true
  return 1
}

run_slurm() {
  if ! command -v slurmctld > /dev/null || ! command -v slurmd > /dev/null || ! command -v sbatch > /dev/null; then
    echo "skip slurm: Slurm is not installed (Debian: slurm-wlm)"
    return 3
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "skip slurm: starting slurmd needs root"
    return 3
  fi
  start_slurm
  VELK2_SIM=$sim "$slurm_sweep" "$work/sweep.json" "$1" --wait --time=10
  # The collecting job has ended too (--wait), and it wrote sweep.csv.
  test -f "$1/sweep.csv"
}

reference=""
for way in "$@"; do
  out=$work/$way
  start=$(date +%s%N)
  status=0
  "run_$way" "$out" || status=$?
  if [ "$status" -eq 3 ]; then continue; fi
  if [ "$status" -ne 0 ]; then
    echo "FAIL $way: exit status $status" >&2
    exit 1
  fi
  rows=$(grep -c ',done,' "$out/sweep.csv" || true)
  if [ "$rows" -ne 36 ]; then
    echo "FAIL $way: $rows runs done of 36" >&2
    cat "$out/sweep.csv" >&2
    exit 1
  fi
  elapsed=$((($(date +%s%N) - start) / 1000000))
  printf '%-8s 36 runs in %d.%03d s\n' "$way" $((elapsed / 1000)) $((elapsed % 1000))
  if [ -z "$reference" ]; then
    reference=$way
  elif ! cmp "$work/$reference/sweep.csv" "$out/sweep.csv"; then
    echo "FAIL $way: sweep.csv differs from that of $reference" >&2
    diff "$work/$reference/sweep.csv" "$out/sweep.csv" | head -20 >&2
    exit 1
  else
    echo "$way: sweep.csv identical to that of $reference"
  fi
done

# What a researcher does next: pandas reads it as it is.
if [ -n "$reference" ] && /usr/bin/python3 -c "import pandas" 2> /dev/null; then
  /usr/bin/python3 - "$work/$reference/sweep.csv" << 'EOF'
import sys
import pandas as pd
runs = pd.read_csv(sys.argv[1])
assert len(runs) == 36 and (runs.status == "done").all(), runs
for column in ("dumbbell.pairs", "seed", "fct_p99", "jain", "bulk:fct_median", "max_utilisation"):
    assert pd.api.types.is_numeric_dtype(runs[column]), column
# Jain's index lies in (0, 1].
assert ((runs.jain > 0) & (runs.jain <= 1 + 1e-12)).all()
print("pandas reads sweep.csv:", runs.shape)
EOF
fi
