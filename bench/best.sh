# Sourced by the benchmark scripts once they have set $runstat:
# once NAME COMMAND... runs it once, keeping its best time in best[NAME]
# and its largest peak (KiB) in peak[NAME]; ratio A B is best[A] / best[B];
# show NAME [WIDTH] prints a row of both.
declare -A best peak
once() {
  local name=$1
  shift
  local t p
  read -r t _ p <<<"$("$runstat" -n 1 -o /dev/null -e /dev/null -- "$@")"
  if [ -z "${best[$name]:-}" ] || awk -v a="$t" -v b="${best[$name]}" 'BEGIN { exit !(a < b) }'; then
    best[$name]=$t
  fi
  if [ -z "${peak[$name]:-}" ] || [ "$p" -gt "${peak[$name]}" ]; then peak[$name]=$p; fi
}
ratio() { awk -v a="${best[$1]}" -v b="${best[$2]}" 'BEGIN { printf "%.2f", a / b }'; }
show() {
  printf "  %-${2:-44}s %9.1f ms %8.1f MiB\n" "$1" "${best[$1]}" "$(awk -v k="${peak[$1]}" 'BEGIN { print k / 1024 }')"
}
