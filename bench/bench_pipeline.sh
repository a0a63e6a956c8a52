#!/usr/bin/env bash
# pelmora-extract's pipeline forms side by side with ripgrep's:
#   1. --json on a 200 MB page against rg --json;
#   2. -n -b -H on 10,000 small pages against rg -n -b -H -o.
#   bench/bench_pipeline.sh [BUILD_DIR]     (default: $PELMORA_BUILD_DIR or build/)
# RUNS=N sets the runs per measurement (default 5; the best one counts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${PELMORA_BUILD_DIR:-$root/build}}
runs=${RUNS:-5}
out=$root/bench/out
mkdir -p "$out"
"$root/scripts/deps.sh" ripgrep

. "$root/bench/build.sh"
bench_build pelmora-extract gen_page runstat

extract=$build/src/cli/pelmora-extract
gen=$build/bench/gen_page
runstat=$build/bench/runstat
pattern='(?s)<a href.*?</a>'

page=$out/page-200.html
[ -f "$page" ] || "$gen" 200 "$page"
# Pages of 5 to 55 KB, each of its own size, so that no two are alike.
pages=$out/pages-10000
if [ ! -f "$pages/.done" ]; then
  mkdir -p "$pages"
  seq -w 0 9999 | xargs -P "$(nproc)" -I{} sh -c \
    '"$1" "$(awk -v i="$2" "BEGIN { printf \"%.6f\", 0.005 + (i % 1000) * 0.00005 + i * 0.0000001 }")" "$3/$2.html"' \
    _ "$gen" {} "$pages"
  touch "$pages/.done"
fi
cd "$pages"
files=(*.html)

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

# Best of $runs for each command, taking turns run by run so that load
# elsewhere on the machine meets both alike. Prints "ours theirs".
race() { # OURS_OUT THEIRS_OUT -- OURS... -- THEIRS...
  local ours_out=$1 theirs_out=$2
  shift 3
  local ours=() theirs=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  local a= b= t
  for ((r = 0; r < runs; r++)); do
    read -r t _ _ <<<"$("$runstat" -n 1 -o "$ours_out" -e /dev/null -- "${ours[@]}")"
    a=$(min "$a" "$t")
    read -r t _ _ <<<"$("$runstat" -n 1 -o "$theirs_out" -e /dev/null -- "${theirs[@]}")"
    b=$(min "$b" "$t")
  done
  echo "$a $b"
}

report() { # TITLE OURS THEIRS
  printf '%s, best of %d runs:\n  pelmora-extract %9.1f ms\n  rg              %9.1f ms\n' "$1" "$runs" "$2" "$3"
  awk -v p="$2" -v r="$3" 'BEGIN { printf "  pelmora-extract takes %.3f of rg'"'"'s time\n\n", p / r }'
}

# 1. Both find the same anchors on the big page: our snippets and failed
#    ones against rg's matches.
"$extract" --json -a "$page" >"$out/pelmora-200.json" 2>/dev/null
rg --json -i -U "$pattern" "$page" >"$out/rg-200.json"
ours=$(tail -n 1 "$out/pelmora-200.json" | sed -E 's/.*"exported":([0-9]+),"failed":([0-9]+).*/\1 + \2/')
ours=$((ours))
theirs=$(tail -n 1 "$out/rg-200.json" | grep -o '"matches":[0-9]*' | cut -d: -f2)
[ "$ours" = "$theirs" ] || { echo "--json: $ours snippets, rg --json: $theirs matches" >&2; exit 1; }
echo "The 200 MB page: $(stat -c %s "$page") bytes, $ours anchors found by both."
echo
read -r a b <<<"$(race /dev/null /dev/null -- "$extract" --json -a "$page" -- rg --json -i -U "$pattern" "$page")"
report "--json on the 200 MB page" "$a" "$b"

# 2. The same records from both on the first pages: rg writes each line of
#    a snippet that spans lines with a prefix of its own (and the snippet's
#    offset), so those lines are joined again before comparing.
sample=("${files[@]:0:300}")
"$extract" -a -n -b -H "${sample[@]}" >"$out/pelmora-pages.txt" 2>/dev/null
rg -n -b -H -o -i -U --sort path "$pattern" "${sample[@]}" |
  awk '{
    match($0, /^[^:]*:[0-9]+:[0-9]+:/); p = substr($0, 1, RLENGTH); t = substr($0, RLENGTH + 1)
    split(p, f, ":"); k = f[1] ":" f[3]
    if (k == prev) printf "\n%s", t; else { if (NR > 1) printf "\n"; printf "%s", p t }
    prev = k
  } END { if (NR) printf "\n" }' >"$out/rg-pages.txt"
if ! cmp -s "$out/pelmora-pages.txt" "$out/rg-pages.txt"; then
  echo "-n -b -H: pelmora-extract and rg disagree; see $out/pelmora-pages.txt and $out/rg-pages.txt" >&2
  exit 1
fi
echo "${#files[@]} pages, $(cat "${files[@]}" | wc -c) bytes; the same records from both on the first ${#sample[@]}."
echo
read -r a b <<<"$(race /dev/null /dev/null -- "$extract" -a -n -b -H "${files[@]}" -- \
  rg -n -b -H -o -i -U "$pattern" "${files[@]}")"
report "-n -b -H on ${#files[@]} pages" "$a" "$b"
