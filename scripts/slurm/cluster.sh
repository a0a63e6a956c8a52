#!/usr/bin/env bash
# A Slurm cluster on this machine for the tests: munge, slurmctld and three
# slurmd nodes (n1..n3, each on a port of 127.0.0.1), loopback only, all state in DIR.
#   scripts/slurm/cluster.sh start DIR   start it; prints the SLURM_CONF line to export
#   scripts/slurm/cluster.sh stop DIR    stop what start started (by the pids it wrote)
#   PELMORA_SLURM_PORT  first of the ports it takes (default 26817; five in a row)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
port=${PELMORA_SLURM_PORT:-26817}
nodes=(n1 n2 n3)

stop() {
  local pidfile pid
  # The nodes first, then the controller, then munge.
  for pidfile in "$dir"/run/slurmd-*.pid "$dir"/run/slurmctld.pid "$dir"/run/munged.pid; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
  done
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi
[ "$cmd" = start ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

"$root/scripts/deps.sh" slurm-wlm munge >&2
mkdir -p "$dir"/{run,log,state,spool,munge}
dir=$(cd "$dir" && pwd)
chmod 700 "$dir/munge"
trap 'stop; echo "slurm: the cluster did not start; logs in $dir/log" >&2' ERR

# munge, with a key of its own and its socket in DIR.
[ -f "$dir/munge/munge.key" ] || mungekey --create --keyfile="$dir/munge/munge.key" --force >/dev/null
chmod 600 "$dir/munge/munge.key"
socket=$dir/munge/munge.socket
munged --force --key-file="$dir/munge/munge.key" --socket="$socket" --pid-file="$dir/run/munged.pid" \
  --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed"

cpus=2
{
  echo "ClusterName=pelmora"
  echo "SlurmctldHost=localhost(127.0.0.1)"
  echo "SlurmctldPort=$port"
  echo "SlurmUser=$(id -un)"
  echo "SlurmdUser=$(id -un)"
  echo "AuthType=auth/munge"
  echo "AuthInfo=socket=$socket"
  echo "CredType=cred/munge"
  echo "StateSaveLocation=$dir/state"
  echo "SlurmdSpoolDir=$dir/spool/%n"
  echo "SlurmctldPidFile=$dir/run/slurmctld.pid"
  echo "SlurmdPidFile=$dir/run/slurmd-%n.pid"
  echo "SlurmctldLogFile=$dir/log/slurmctld.log"
  echo "SlurmdLogFile=$dir/log/slurmd-%n.log"
  echo "ProctrackType=proctrack/linuxproc"
  echo "TaskPlugin=task/none"
  echo "JobAcctGatherType=jobacct_gather/none"
  echo "AccountingStorageType=accounting_storage/none"
  echo "SelectType=select/cons_tres"
  echo "SelectTypeParameters=CR_CPU"
  echo "SchedulerType=sched/backfill"
  echo "MpiDefault=none"
  echo "CommunicationParameters=NoInAddrAny,NoCtldInAddrAny" # each daemon on its own loopback address
  echo "ReturnToService=2"
  echo "SlurmctldTimeout=30"
  echo "SlurmdTimeout=30"
  echo "InactiveLimit=0"
  echo "KillWait=2"
  echo "MinJobAge=300"
  echo "SchedulerParameters=defer_batch=0"
  i=0
  for n in "${nodes[@]}"; do
    i=$((i + 1))
    echo "NodeName=$n NodeHostname=localhost NodeAddr=127.0.0.1 Port=$((port + i)) CPUs=$cpus State=UNKNOWN"
  done
  echo "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP"
} >"$dir/slurm.conf"
printf 'ConstrainCores=no\n' >"$dir/cgroup.conf"
export SLURM_CONF=$dir/slurm.conf

slurmctld -f "$SLURM_CONF" -i
for n in "${nodes[@]}"; do
  mkdir -p "$dir/spool/$n"
  slurmd -f "$SLURM_CONF" -N "$n"
done

# Ready when every node is idle.
for _ in $(seq 100); do
  idle=$(sinfo -h -N -o '%N %t' 2>/dev/null | grep -c ' idle$' || true)
  [ "$idle" -eq ${#nodes[@]} ] && break
  sleep 0.2
done
if [ "$idle" -ne ${#nodes[@]} ]; then
  sinfo -N >&2 || true
  false
fi
trap - ERR
echo "export SLURM_CONF=$SLURM_CONF"
