#!/usr/bin/env bash
# pelmora-slurm on a real Slurm cluster (scripts/slurm/cluster.sh): the
# merged shards of an array job give the output and totals of one
# pelmora-extract run over the same list, also when a task was killed
# mid-run and its shard submitted again with --resume.
#   PELMORA_BUILD_DIR  the build with pelmora-extract (default: build/)
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PELMORA_BUILD_DIR:-$root/build}
if [ -d "$build" ]; then
  cmake --build "$build" --target pelmora-extract >/dev/null
else
  "$root/scripts/build.sh" >/dev/null
fi
export PELMORA_EXTRACT=$build/src/cli/pelmora-extract
slurm=$root/packaging/slurm/pelmora-slurm

work=$(mktemp -d /tmp/pelmora-slurm.XXXXXX)
writer=
cleanup() {
  [ -n "$writer" ] && kill "$writer" 2>/dev/null
  "$root/scripts/slurm/cluster.sh" stop "$work/cluster"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "slurm check: FAILED: $*" >&2
  for log in "$work"/out/log/*.log "$work"/cluster/log/slurmctld.log; do
    [ -f "$log" ] && { echo "== $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

start=$SECONDS
eval "$("$root/scripts/slurm/cluster.sh" start "$work/cluster")"
echo "slurm check: cluster up in $((SECONDS - start)) s"

# Inputs: pages plain and gzipped, a web archive of one member a record, a
# page with a broken tag, a name that is not there, and last a FIFO, which
# holds its task until something writes it.
mkdir -p "$work/in"
page() {
  local i
  for ((i = 0; i < $2; i++)); do printf '<p><a href="/%s/%d">%s %d</a></p>\n' "$1" "$i" "$1" "$i"; done
}
record() { # URI BLOCK
  printf 'WARC/1.1\r\nWARC-Type: response\r\nWARC-Target-URI: %s\r\nWARC-Record-ID: <urn:uuid:%s>\r\n' "$1" "$RANDOM"
  printf 'WARC-Date: 2024-01-01T00:00:00Z\r\nContent-Type: application/http; msgtype=response\r\n'
  printf 'Content-Length: %d\r\n\r\n%s\r\n\r\n' "${#2}" "$2"
}
list=$work/list
: >"$list"
for i in 0 1 2 3 4 5 6 7; do
  page "p$i" $((i * 7 + 1)) >"$work/in/p$i.html"
  if ((i % 2)); then
    gzip -n "$work/in/p$i.html"
    echo "$work/in/p$i.html.gz" >>"$list"
  else
    echo "$work/in/p$i.html" >>"$list"
  fi
done
for i in 0 1 2; do
  record "http://example.com/$i" "$(printf 'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n'; page "w$i" 5)" | gzip -n
done >"$work/in/crawl.warc.gz"
echo "$work/in/crawl.warc.gz" >>"$list"
printf '<a href="/broken">' >"$work/in/broken.html"
echo "$work/in/broken.html" >>"$list"
echo "$work/in/missing.html" >>"$list"
page fifo 3 >"$work/fifo-content"
mkfifo "$work/in/fifo.html"
echo "$work/in/fifo.html" >>"$list"

# One run over the whole list.
cat "$work/fifo-content" >"$work/in/fifo.html" &
status=0
"$PELMORA_EXTRACT" -a -H --files-from "$list" --broken-ok -o "$work/one.out" --summary "$work/one.json" \
  2>"$work/one.err" || status=$?
[ "$status" -eq 2 ] || fail "one run: exit status $status, not 2 (an unreadable input)"
wait

wait_jobs() { # JOBID...: until none of them is pending or running
  local ids _
  ids=$(IFS=,; echo "$*")
  for _ in $(seq 600); do
    [ -z "$(squeue -h -j "$ids" -t PD,R,CG,CF 2>/dev/null)" ] && return 0
    sleep 0.2
  done
  fail "jobs $* did not end"
}
task_state() { squeue -h -j "$1" -o %t 2>/dev/null; }

read -r array merge < <("$slurm" submit --tasks 3 "$list" "$work/out" -- -a -H) || fail "submit"
echo "slurm check: submitted $array and $merge"
# Shard 2 holds the FIFO: once it runs and the others are done, kill it.
for _ in $(seq 600); do
  [ "$(task_state "${array}_2")" = R ] && [ -f "$work/out/shard-0.json" ] && [ -f "$work/out/shard-1.json" ] && break
  sleep 0.2
done
[ "$(task_state "${array}_2")" = R ] || fail "shard 2 never ran"
sleep 1
scancel "${array}_2"
wait_jobs "$array" "$merge"
grep -q 'missing shards: 2$' "$work/out/log/merge.log" || fail "merge did not find shard 2 missing"
for f in summary.json shard-2.json shard-2.out; do
  [ ! -e "$work/out/$f" ] || fail "$f is there after the killed task"
done
ls -A "$work/out" | grep -q '^\.shard-2' && fail "the killed task left its temporary file"
status=0
"$slurm" merge "$work/out" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || fail "merge with a shard missing: exit status $status, not 1"

cat "$work/fifo-content" >"$work/in/fifo.html" &
writer=$!
read -r array merge < <("$slurm" submit --resume "$work/out") || fail "submit --resume"
echo "slurm check: resumed as $array and $merge"
wait_jobs "$array" "$merge"
writer=

cat "$work"/out/shard-{0,1,2}.out >"$work/merged.out"
cmp -s "$work/merged.out" "$work/one.out" || fail "the merged shards differ from one run"
cmp -s "$work/out/summary.json" "$work/one.json" || fail "the merged totals differ: $(cat "$work/out/summary.json") vs $(cat "$work/one.json")"
[ "$("$slurm" merge "$work/out")" = "$(tail -n 1 "$work/one.err")" ] || fail "merge's totals line differs"
echo "slurm check: passed ($(wc -l <"$work/one.out") snippets, $((SECONDS - start)) s)"
