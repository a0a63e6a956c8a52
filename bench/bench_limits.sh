#!/usr/bin/env bash
# Peak memory of pelmora-extract where the output or a marker is large: many
# small files that each give much JSON, every byte of a large page a snippet,
# a marker of megabytes from the settings file (best time and peak of RUNS,
# output to /dev/null). BIG=1 adds a page of more than 2^31 snippets, whose
# count must be printed whole.
#   bench/bench_limits.sh [BUILD_DIR]      RUNS=N (default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${PELMORA_BUILD_DIR:-$root/build}}
runs=${RUNS:-3}
out=$root/bench/out
mkdir -p "$out"
. "$root/bench/build.sh"
bench_build pelmora-extract gen_page runstat
x=$build/src/cli/pelmora-extract
gen=$build/bench/gen_page
runstat=$build/bench/runstat

page=$out/page-200.html
[ -f "$page" ] || "$gen" 200 "$page"
small=$out/small-json
if [ ! -d "$small" ]; then # 32 pieces of 1 MB of the page: small files, each read by one thread
  mkdir -p "$small"
  for i in $(seq 1 32); do dd if="$page" of="$small/s$i.html" bs=1000000 skip="$i" count=1 status=none; done
fi
mapfile -t smalls < <(ls "$small"/s*.html | sort -V)
dense=$out/e-200.txt
[ -f "$dense" ] || head -c 200000000 /dev/zero | tr '\0' e >"$dense"
tiny=$out/tiny.html
[ -f "$tiny" ] || echo '<a href=1>x</a>' >"$tiny"
settings() { # settings FILE MB: a stored pair whose start marker is MB megabytes long
  [ -f "$1" ] || {
    printf '[Custom]\nResult=1\nAnchors=0\nImages=0\nInclude=1\nStart=<'
    head -c "$(($2 * 1000000))" /dev/zero | tr '\0' x
    printf '\nClose=>\n'
  } >"$1"
}
settings "$out/start-60.conf" 60
settings "$out/start-3.conf" 3

row() { # row NAME -- COMMAND...
  local name=$1
  shift 2
  printf '%-52s %s\n' "$name" "$("$runstat" -n "$runs" -o /dev/null -e /dev/null -- "$@" |
    awk '{ printf "%9.1f ms  %8.1f MiB", $1, $3 / 1024 }')"
}

printf '%-52s %12s  %12s\n' "" "best" "peak"
row "32 files of 1 MB, -p e e --json" -- "$x" -p e e --json "${smalls[@]}"
row "32 files of 1 MB, -p e e --json -j1" -- "$x" -j1 -p e e --json "${smalls[@]}"
row "200 MB page, -p e e" -- "$x" -p e e "$page"
row "200 MB page, -p e e -n" -- "$x" -p e e -n "$page"
row "200 MB of e, -p e e" -- "$x" -p e e "$dense"
row "200 MB of e, -p e e -j1" -- "$x" -j1 -p e e "$dense"
row "200 MB of e, -p e e --json" -- "$x" -p e e --json "$dense"
row "a 60 MB start marker, a page of one line" -- env PELMORA_SETTINGS="$out/start-60.conf" "$x" --custom "$tiny"
row "a 3 MB start marker, 200 MB page" -- env PELMORA_SETTINGS="$out/start-3.conf" "$x" --custom "$page"

if [ "${BIG:-0}" = 1 ]; then
  big=$out/e-2g.txt
  [ -f "$big" ] || head -c 2147483658 /dev/zero | tr '\0' e >"$big"
  "$runstat" -n 1 -o /dev/null -e "$out/e-2g.err" -- "$x" -p e e "$big" |
    awk '{ printf "%-52s %9.1f ms  %8.1f MiB\n", "2,147,483,658 snippets of -p e e", $1, $3 / 1024 }'
  cat "$out/e-2g.err"
fi
