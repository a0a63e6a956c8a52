#!/usr/bin/env bash
# Times pelmora-extract against ripgrep on generated pages.
#   bench/bench_extract.sh [BUILD_DIR]     (default: $PELMORA_BUILD_DIR or build/)
# RUNS=N sets the runs per measurement (default 10; the best one counts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${PELMORA_BUILD_DIR:-$root/build}}
runs=${RUNS:-10}
out=$root/bench/out
mkdir -p "$out"
"$root/scripts/deps.sh" ripgrep

. "$root/bench/build.sh"
bench_build pelmora-extract gen_page runstat bench_engine

extract=$build/src/cli/pelmora-extract
gen=$build/bench/gen_page
runstat=$build/bench/runstat

for mb in 2 20 100; do
  page=$out/page-$mb.html
  [ -f "$page" ] || "$gen" "$mb" "$page"
done
page20=$out/page-20.html

# Both must find the same snippets on the 20 MB page.
"$extract" --anchors -o "$out/pelmora-20.txt" "$page20" 2>/dev/null
rg -o -i -U '(?s)<a href.*?</a>' "$page20" >"$out/rg-20.txt"
if ! cmp -s "$out/pelmora-20.txt" "$out/rg-20.txt"; then
  echo "pelmora-extract and rg disagree; see $out/pelmora-20.txt and $out/rg-20.txt" >&2
  exit 1
fi
echo "Same snippets from both: $(wc -l <"$page20") lines of page, $(grep -c '' "$out/rg-20.txt") output lines."

measure() { # OUT -- COMMAND...: prints "best median peak_kb"
  local dest=$1
  shift
  "$runstat" -n "$runs" -o "$dest" -e /dev/null "$@"
}

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

# The two take turns, so that a burst of load elsewhere on the machine slows
# both alike.
echo
echo "Anchors of the 20 MB page, best of $runs runs:"
pel_best=
rg_best=
for ((r = 0; r < runs; r++)); do
  read -r t _ _ <<<"$("$runstat" -n 1 -o "$out/pelmora-20.txt" -e /dev/null -- "$extract" --anchors "$page20")"
  pel_best=$(min "$pel_best" "$t")
  read -r t _ _ <<<"$("$runstat" -n 1 -o "$out/rg-20.txt" -e /dev/null -- rg -o -i -U '(?s)<a href.*?</a>' "$page20")"
  rg_best=$(min "$rg_best" "$t")
done
printf '  pelmora-extract %8.1f ms\n  rg              %8.1f ms\n' "$pel_best" "$rg_best"
awk -v p="$pel_best" -v r="$rg_best" 'BEGIN { printf "  pelmora-extract takes %.3f of rg'"'"'s time (rg is %.1f times slower)\n", p / r, r / p }'

echo
echo "pelmora-extract --anchors by page size, best of $runs runs:"
printf '  %8s %10s %10s %12s %10s\n' "page MiB" "best ms" "MB/s" "peak MiB" "peak/page"
for mb in 2 20 100; do
  page=$out/page-$mb.html
  bytes=$(stat -c %s "$page")
  res=$(measure "$out/pelmora-$mb.txt" -- "$extract" --anchors "$page")
  read -r best _ peak <<<"$res"
  awk -v b="$bytes" -v t="$best" -v k="$peak" \
    'BEGIN { printf "  %8.1f %10.1f %10.0f %12.1f %10.2f\n", b / 1048576, t, b / 1e3 / t, k / 1024, k * 1024 / b }'
done

# A page made on Windows: the same with CR LF line breaks.
crlf20=$out/page-20-crlf.html
[ -f "$crlf20" ] || awk 'BEGIN { ORS = "\r\n" } 1' "$page20" >"$crlf20"
res=$(measure "$out/pelmora-crlf-20.txt" -- "$extract" --anchors "$crlf20")
read -r crlf_best _ crlf_peak <<<"$res"
cmp -s "$out/pelmora-crlf-20.txt" "$out/pelmora-20.txt" || { echo "the CR LF page gives other snippets" >&2; exit 1; }
echo
echo "The 20 MB page with CR LF line breaks: $crlf_best ms, peak $(mib $((crlf_peak * 1024))) MiB"

echo
res=$(measure "$out/pelmora-all-20.txt" -- "$extract" -a -i -l -r -c "$page20")
read -r all_best _ all_peak <<<"$res"
echo "All five fixed passes on the 20 MB page: $all_best ms, peak $(mib $((all_peak * 1024))) MiB"

echo
echo "Inside one process (loading, and the passes alone):"
"$build/bench/bench_engine" "$page20" "$runs" | sed 's/^/  /'

