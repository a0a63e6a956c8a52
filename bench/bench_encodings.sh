#!/usr/bin/env bash
# Pages in other encodings: pelmora-extract on a 200 MB Shift_JIS page against
# iconv's decoding of it alone (best of RUNS, taking turns, output to
# /dev/null), and the window's load and export of 100 MB pages in Shift_JIS
# and in UTF-8.
#   bench/bench_encodings.sh [BUILD_DIR]      RUNS=N (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${PELMORA_BUILD_DIR:-$root/build}}
runs=${RUNS:-5}
out=$root/bench/out
mkdir -p "$out"
. "$root/bench/build.sh"
bench_build pelmora-extract gen_page runstat bench_window
x=$build/src/cli/pelmora-extract
gen=$build/bench/gen_page
runstat=$build/bench/runstat

page=$out/sjis-200.html
[ -f "$page" ] || "$gen" 200 "$page" shift_jis

. "$root/bench/best.sh"

for ((r = 0; r < runs; r++)); do
  once "iconv -f SHIFT_JIS -t UTF-8" iconv -f SHIFT_JIS -t UTF-8 "$page"
  once "--anchors" "$x" --anchors "$page"
  once "--anchors -j1" "$x" -j1 --anchors "$page"
  once "--json --anchors" "$x" --json --anchors "$page"
  once "all five passes" "$x" -ailrc "$page"
done
echo "200 MB Shift_JIS page ($(stat -c %s "$page") bytes), $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg):"
for n in "iconv -f SHIFT_JIS -t UTF-8" "--anchors" "--anchors -j1" "--json --anchors" "all five passes"; do show "$n" 32; done
echo "  --anchors / iconv: $(ratio --anchors "iconv -f SHIFT_JIS -t UTF-8") (goal 1)"

# The window: a 100 MB page of each kind, loaded and exported until shown.
for label in utf-8 shift_jis; do
  window=$out/window-$label-100.html
  [ -f "$window" ] || "$gen" 100 "$window" $([ $label = utf-8 ] || echo $label)
  echo "window, 100 MB $label page:"
  RUNS=$runs LINE_MB=0 QT_QPA_PLATFORM=offscreen "$build/bench/bench_window" --one "$window" | grep -v '^    scroll'
done
