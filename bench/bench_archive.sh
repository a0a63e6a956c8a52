#!/usr/bin/env bash
# Web archives: a 200 MB .warc.gz of one gzip member per record (HTML
# payloads, made by gen_warc.py from a gen_page page), -a:
#   1. the same anchors as `zcat FILE | rg -o -U '(?is)<a href.*?</a>'`;
#   2. one thread against `igzip -dc FILE >/dev/null`, and all threads;
#   3. 30 such files with -j = cores against 30 times one file on one thread;
#   4. the pipeline a user would write today, zcat | rg;
#   with peak memory for each.
#   bench/bench_archive.sh [BUILD_DIR]     (default: $PELMORA_BUILD_DIR or build/)
# RUNS=N sets the runs per measurement (default 5; the best one counts);
# SIZE_MB the archive's size as stored (default 200).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${PELMORA_BUILD_DIR:-$root/build}}
runs=${RUNS:-5}
size=${SIZE_MB:-200}
out=$root/bench/out
mkdir -p "$out"
"$root/scripts/deps.sh" ripgrep isal python3 gzip

. "$root/bench/build.sh"
bench_build pelmora-extract gen_page runstat

extract=$build/src/cli/pelmora-extract
runstat=$build/bench/runstat
cores=$(nproc)
pattern='(?is)<a href.*?</a>'

page=$out/page-200.html
[ -f "$page" ] || "$build/bench/gen_page" 200 "$page"
warc=$out/crawl-$size.warc.gz
[ -f "$warc" ] || python3 "$root/bench/gen_warc.py" "$size" "$warc" "$page"
many=$out/crawl-30
if [ ! -f "$many/.done" ]; then
  mkdir -p "$many"
  for i in $(seq -w 1 30); do ln -f "$warc" "$many/$i.warc.gz"; done
  touch "$many/.done"
fi

# Best time (ms) and peak memory (KiB) of $runs runs of a command.
best() { "$runstat" -n "$runs" -o /dev/null -e /dev/null -- "$@"; }

echo "The archive: $(stat -c %s "$warc") bytes as stored, $(zcat "$warc" | wc -c) decompressed,"
echo "$(zcat "$warc" | grep -c '^WARC-Type: response' || true) responses."

# 1. The same anchors: HTTP and WARC heads hold none.
ours=$("$extract" -a --no-filename -q "$warc" 2>/dev/null | wc -l)
theirs=$(zcat "$warc" | rg -o -U "$pattern" | rg -c '^<a href' || true)
"$extract" -a --no-filename -q "$warc" 2>/dev/null | LC_ALL=C sort | md5sum >"$out/archive-ours.md5"
zcat "$warc" | rg -o -U "$pattern" | LC_ALL=C sort | md5sum >"$out/archive-theirs.md5"
if ! cmp -s "$out/archive-ours.md5" "$out/archive-theirs.md5"; then
  echo "pelmora-extract ($ours lines) and zcat | rg ($theirs matches) disagree" >&2
  exit 1
fi
echo "$ours anchors found by both."
echo

row() { # LABEL MS KIB [BASE_MS BASE_LABEL]
  printf '  %-44s %9.1f ms %8d KiB' "$1" "$2" "$3"
  [ -n "${4:-}" ] && awk -v a="$2" -v b="$4" -v l="$5" 'BEGIN { printf "   %.3f x %s", a / b, l }'
  echo
}

# Taking turns run by run, so that load elsewhere meets all alike.
declare -A t m
for ((r = 0; r < runs; r++)); do
  for k in igzip one all pipe; do
    case $k in
      igzip) cmd=(sh -c 'igzip -dc "$1" >/dev/null' _ "$warc") ;;
      one) cmd=("$extract" -a -q -j 1 -o /dev/null "$warc") ;;
      all) cmd=("$extract" -a -q -j "$cores" -o /dev/null "$warc") ;;
      pipe) cmd=(sh -c 'zcat "$1" | rg -o -U "$2" >/dev/null' _ "$warc" "$pattern") ;;
    esac
    read -r ms _ kib <<<"$("$runstat" -n 1 -o /dev/null -e /dev/null -- "${cmd[@]}")"
    if [ -z "${t[$k]:-}" ] || awk -v a="$ms" -v b="${t[$k]}" 'BEGIN { exit !(a < b) }'; then t[$k]=$ms; fi
    if [ -z "${m[$k]:-}" ] || [ "$kib" -gt "${m[$k]}" ]; then m[$k]=$kib; fi
  done
done
echo "The $size MB archive, -a, best of $runs runs (peak memory: the largest):"
row "igzip -dc FILE >/dev/null" "${t[igzip]}" "${m[igzip]}"
row "pelmora-extract -a -j 1" "${t[one]}" "${m[one]}" "${t[igzip]}" igzip
row "pelmora-extract -a -j $cores" "${t[all]}" "${m[all]}" "${t[igzip]}" igzip
row "zcat FILE | rg -o -U '(?is)<a href.*?</a>'" "${t[pipe]}" "${m[pipe]}" "${t[igzip]}" igzip
awk -v a="${t[one]}" -v b="${t[pipe]}" 'BEGIN { printf "  pelmora-extract -j 1 takes %.3f of the pipeline'"'"'s time\n\n", a / b }'

read -r ms _ kib <<<"$(best "$extract" -a -q -j "$cores" -o /dev/null "$many"/*.warc.gz)"
echo "30 archives, -a -j $cores, best of $runs runs:"
row "pelmora-extract -a -j $cores (30 files)" "$ms" "$kib" "$(awk -v a="${t[one]}" 'BEGIN { print 30 * a }')" \
  "30 x one file on one thread"
