#!/usr/bin/env bash
# What writing through the file writer costs: the five fixed passes on a
# generated page, their output to standard output redirected to a file, to
# -o FILE (a temporary file synced and renamed) and to -o FILE with a second
# hard link (written in place behind a whole copy), and to -o /dev/null.
#   bench/bench_output.sh [BUILD_DIR] [SIZE_MB]   (default: build/, 200)
# RUNS=N sets the runs per measurement (default 5; the best one counts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${PELMORA_BUILD_DIR:-$root/build}}
mb=${2:-200}
runs=${RUNS:-5}
out=$root/bench/out
mkdir -p "$out"

. "$root/bench/build.sh"
bench_build pelmora-extract gen_page runstat
extract=$build/src/cli/pelmora-extract
runstat=$build/bench/runstat

page=$out/page-$mb.html
[ -f "$page" ] || "$build/bench/gen_page" "$mb" "$page"
passes=(-a -i -l -r -c)
"$extract" "${passes[@]}" -o "$out/output-replaced.txt" "$page" 2>/dev/null
cp "$out/output-replaced.txt" "$out/output-linked.txt"
ln -f "$out/output-linked.txt" "$out/output-link2.txt"
echo "page: $(stat -c %s "$page") bytes; output: $(stat -c %s "$out/output-replaced.txt") bytes"

row() { # NAME STDOUT COMMAND...
  local name=$1 dest=$2
  shift 2
  read -r best median _ < <("$runstat" -n "$runs" -o "$dest" -e /dev/null -- "$@")
  printf '%-34s best %8s ms   median %8s ms\n' "$name" "$best" "$median"
}
row "standard output > file" "$out/output-stdout.txt" "$extract" "${passes[@]}" "$page"
row "-o FILE (renamed over it)" /dev/null "$extract" "${passes[@]}" -o "$out/output-replaced.txt" "$page"
row "-o FILE with two links (in place)" /dev/null "$extract" "${passes[@]}" -o "$out/output-linked.txt" "$page"
row "-o /dev/null" /dev/null "$extract" "${passes[@]}" -o /dev/null "$page"
cmp "$out/output-stdout.txt" "$out/output-replaced.txt"
cmp "$out/output-stdout.txt" "$out/output-link2.txt"
