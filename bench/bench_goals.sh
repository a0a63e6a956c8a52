#!/usr/bin/env bash
# The reading goals of pelmora-extract, each against its peers on the same
# cached file in one run (best of RUNS, taking turns, output to /dev/null).
#   bench/bench_goals.sh [BUILD_DIR]      RUNS=N (default 5); BIG=1 adds the 2 GB page
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${PELMORA_BUILD_DIR:-$root/build}}
runs=${RUNS:-5}
out=$root/bench/out
mkdir -p "$out"
"$root/scripts/deps.sh" ripgrep
. "$root/bench/build.sh"
bench_build pelmora-extract gen_page runstat
x=$build/src/cli/pelmora-extract
gen=$build/bench/gen_page
runstat=$build/bench/runstat

page=$out/page-200.html
[ -f "$page" ] || "$gen" 200 "$page"
pages=$out/pages
if [ ! -d "$pages" ]; then
  mkdir -p "$pages"
  for s in 1 2 3 4 5 6 7 8 9; do "$gen" "0.00$s" "$pages/g$s.html"; done
  for i in $(seq 0 9999); do cp "$pages/g$((i % 9 + 1)).html" "$pages/p$i.html"; done
  rm "$pages"/g*.html
fi
mapfile -t files < <(cd "$pages" && ls p*.html | sort -V)

. "$root/bench/best.sh"

cd "$pages"
for ((r = 0; r < runs; r++)); do
  once "wc -l" wc -l "$page"
  once "--anchors" "$x" --anchors "$page"
  once "--anchors -j1" "$x" -j1 --anchors "$page"
  once "rg anchors" rg -o -i -U '(?s)<a href.*?</a>' "$page"
  for m in '<script' '<kbd' '<é'; do
    once "-p '$m' '>'" "$x" -p "$m" '>' "$page"
    once "rg '$m'" rg -o -i -U "(?s)$m.*?>" "$page"
  done
  once "pipe: cat | --anchors -" sh -c "cat '$page' | '$x' --anchors - >/dev/null"
  once "10,000 pages --anchors" "$x" --anchors "${files[@]}"
  once "10,000 pages --anchors -j1" "$x" -j1 --anchors "${files[@]}"
  once "10,000 pages rg" rg -o -i -U --no-filename '(?s)<a href.*?</a>' "${files[@]}"
done

echo "200 MB page ($(stat -c %s "$page") bytes), $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg):"
for n in "wc -l" "--anchors" "--anchors -j1" "rg anchors"; do show "$n"; done
echo "  --anchors / wc -l: $(ratio --anchors "wc -l") (goal 1.5); -j1: $(ratio "--anchors -j1" "wc -l")"
for m in '<script' '<kbd' '<é'; do
  show "-p '$m' '>'"
  show "rg '$m'"
  echo "  share of rg's time: $(ratio "-p '$m' '>'" "rg '$m'") (goal 0.33)"
done
show "pipe: cat | --anchors -"
echo "10,000 pages:"
for n in "10,000 pages --anchors" "10,000 pages --anchors -j1" "10,000 pages rg"; do show "$n"; done
echo "  share of rg's time: $(ratio "10,000 pages --anchors" "10,000 pages rg") (goal 0.5)"

if [ "${BIG:-}" = 1 ]; then
  big=$out/page-2048.html
  [ -f "$big" ] || "$gen" 2048 "$big"
  best=() peak=()
  once "2 GB page --anchors" "$x" --anchors "$big"
  once "2 GB through a pipe" sh -c "cat '$big' | TMPDIR='$out' '$x' --anchors - >/dev/null"
  echo "2 GB page (peak memory, goal 64 MiB):"
  show "2 GB page --anchors"
  show "2 GB through a pipe"
fi
