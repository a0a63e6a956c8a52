#!/usr/bin/env bash
# Checks the window's frame from outside, as a window manager shows it: the
# main window's outer bounds at a first start and over runs of odd bounds,
# a stored height below the minimum, a position off the screen, the boxes'
# titles and the centring of the about box and the Custom Export dialog.
# Runs the built program under its own Xvfb with openbox and reads each
# frame back through X (xwininfo, and xprop for the frame's extents).
#   scripts/framecheck.sh            the program in build/ (or $PELMORA_BUILD_DIR)
# Exits 0 when every check holds, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMORA_BUILD_DIR:-$root/build}
app=$build/src/app/pelmora
[ -x "$app" ] || { echo "framecheck: no $app; build first" >&2; exit 1; }
for tool in Xvfb openbox xwininfo xprop xdotool; do
  command -v "$tool" >/dev/null || { echo "framecheck: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

screen_w=1600
screen_h=1000
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 ${screen_w}x${screen_h}x24 -dpi 96 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "framecheck: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(cat "$tmp/display")
openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done

export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export PELMORA_SETTINGS=$tmp/Pelmora.conf
unset QT_QPA_PLATFORM QT_SCALE_FACTOR

failures=0
pass() { echo "  ok   $*"; }
fail() { echo "  FAIL $*"; failures=$((failures + 1)); }

# The frame of client window $1 as "left top width height".
frame_of() {
  local extents x y w h
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ,)
  [ -n "$extents" ] || return 1
  read -r l r t b <<<"$extents"
  eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "x=" $4}
    /Absolute upper-left Y/ {print "y=" $4} /Width:/ {print "w=" $2} /Height:/ {print "h=" $2}')"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# Waits until client window $1's frame satisfies the test "$2" (in terms of
# $fl $ft $fw $fh), up to 10 seconds; leaves the last reading in those.
await_frame() {
  local frame
  for _ in $(seq 200); do
    if frame=$(frame_of "$1"); then
      read -r fl ft fw fh <<<"$frame"
      eval "$2" && return 0
    fi
    sleep 0.05
  done
  return 1
}

# The title a window manager shows for window $1 (_NET_WM_NAME).
title_of() {
  xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
}

# The titles of process $1's visible windows, separated by " | ".
titles_of() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do printf '%s | ' "$(title_of "$id")"; done
}

# The visible window of process $1 whose shown title is exactly $2, waited
# for up to 10 seconds.
window_named() {
  local id
  for _ in $(seq 200); do
    for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
      [ "$(title_of "$id")" = "$2" ] && { echo "$id"; return 0; }
    done
    sleep 0.05
  done
  return 1
}

stored() { sed -n "s/^$1=//p" "$PELMORA_SETTINGS" | head -1; }

start_app() {
  "$app" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  main=$(window_named "$app_pid" Pelmora) || { fail "the main window did not show"; return 1; }
}

# Closes the main window through the window manager's close and waits.
close_app() {
  # Asked again should the first key come before the window had the focus.
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4 >/dev/null 2>&1 || true
    for _ in $(seq 60); do kill -0 "$app_pid" 2>/dev/null || break 2; sleep 0.05; done
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "the main window did not close"
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    return
  fi
  # A sanitizer's report (a leak, say) shows as the exit status.
  local status=0
  wait "$app_pid" 2>/dev/null || status=$?
  if [ "$status" != 0 ]; then
    fail "the program ended with status $status"
    tail -n 20 "$tmp/app.log" | sed 's/^/    /'
  fi
}

# Runs the program $runs times from the settings given; each run's frame
# must be "$expect" ("left top width height"; a width or height of - takes
# whatever the window allows), and each close must store that frame.
round_trip() {
  local name=$1 settings=$2 expect=$3 runs=${4:-3}
  local el et ew eh
  read -r el et ew eh <<<"$expect"
  if [ -n "$settings" ]; then printf '[window]\n%s\n' "$settings" >"$PELMORA_SETTINGS"; else rm -f "$PELMORA_SETTINGS"; fi
  for run in $(seq "$runs"); do
    start_app || return 0
    local test="[ \$fl = $el ] && [ \$ft = $et ]"
    [ "$ew" != - ] && test+=" && [ \$fw = $ew ]"
    [ "$eh" != - ] && test+=" && [ \$fh = $eh ]"
    if await_frame "$main" "$test"; then
      pass "$name, run $run: frame $fl,$ft ${fw}x$fh"
    else
      fail "$name, run $run: frame $fl,$ft ${fw}x$fh, expected $el,$et ${ew}x$eh"
    fi
    close_app
    local got="$(stored left) $(stored top) $(stored width) $(stored height)"
    if [ "$got" = "$fl $ft $fw $fh" ]; then
      pass "$name, run $run: stored $got"
    else
      fail "$name, run $run: stored $got, the frame was $fl $ft $fw $fh"
    fi
  done
}

# Opens a box from the main window with keys $2, checks its exact title $1
# and, with $3 = centred, that its frame is centred on the screen; closes
# it with key $4.
check_box() {
  local title=$1 keys=$2 centred=$3 close=$4 box
  local attempt
  for attempt in 1 2; do
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers $keys
    box=$(window_named "$app_pid" "$title") && break
  done
  if [ -z "$box" ]; then
    fail "no window titled exactly \"$title\": $(titles_of "$app_pid")"
    return 0
  fi
  pass "\"$title\" titled exactly"
  if [ "$centred" = centred ]; then
    # Twice the centre, so that odd sizes compare in whole pixels.
    local cx=$((screen_w - 1)) cy=$((screen_h - 1))
    if await_frame "$box" "d=\$((2 * fl + fw - 1 - $cx)); e=\$((2 * ft + fh - 1 - $cy)); [ \${d#-} -le 1 ] && [ \${e#-} -le 1 ]"; then
      pass "\"$title\" frame $fl,$ft ${fw}x$fh centred"
    else
      fail "\"$title\" frame $fl,$ft ${fw}x$fh is not centred on ${screen_w}x$screen_h"
    fi
  fi
  xdotool windowactivate --sync "$box" key --clearmodifiers $close >/dev/null 2>&1 || true
  for _ in $(seq 100); do
    xwininfo -id "$box" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.05
  done
  fail "\"$title\" did not close"
}

echo "framecheck on $DISPLAY (${screen_w}x$screen_h, openbox)"
round_trip "first start" "" "100 100 600 400"
round_trip "odd bounds" "left=137
top=91
width=613
height=417" "137 91 613 417"
round_trip "height below the minimum" "left=42
top=42
width=600
height=7" "42 42 600 -"
round_trip "a monitor that is gone" "left=3000
top=2000
width=700
height=500" "$((screen_w - 700)) $((screen_h - 500)) 700 500" 2
round_trip "partly off the screen" "left=-500
top=10
width=600
height=400" "-500 10 600 400" 2

# Shown maximised, then restored by a double click on its title bar: the
# stored frame, which the close then keeps.
printf '[window]\nleft=137\ntop=91\nwidth=613\nheight=417\nmaxed=1\n' >"$PELMORA_SETTINGS"
if start_app; then
  if await_frame "$main" "[ \$fw = $screen_w ]"; then
    pass "maximised at start: frame $fl,$ft ${fw}x$fh"
    xdotool mousemove $((screen_w / 2)) 8 click --repeat 2 --delay 80 1
    if await_frame "$main" '[ $fl = 137 ] && [ $ft = 91 ] && [ $fw = 613 ] && [ $fh = 417 ]'; then
      pass "restored: frame $fl,$ft ${fw}x$fh"
    else
      fail "restored: frame $fl,$ft ${fw}x$fh, expected 137,91 613x417"
    fi
  else
    fail "not maximised at start: frame $fl,$ft ${fw}x$fh"
  fi
  close_app
  got="$(stored left) $(stored top) $(stored width) $(stored height) $(stored maxed)"
  if [ "$got" = "137 91 613 417 0" ]; then pass "restored: stored $got"; else fail "restored: stored $got"; fi
fi

printf '[window]\nleft=200\ntop=150\nwidth=600\nheight=400\n' >"$PELMORA_SETTINGS"
if start_app; then
  check_box "About..." "alt+h a" centred Return
  check_box "Custom Export" "alt+t c" centred Escape
  check_box "Information" "ctrl+p" - Return
  check_box "Source File" "ctrl+o" - Escape
  close_app
fi

# The standard error report, here for a setting of the wrong type at start,
# is titled with the application's title alone.
printf '[window]\nleft=dword:0000002a\n' >"$PELMORA_SETTINGS"
"$app" >"$tmp/app.log" 2>&1 &
app_pid=$!
if report=$(window_named "$app_pid" Pelmora) && xprop -id "$report" _NET_WM_WINDOW_TYPE | grep -q DIALOG; then
  pass "the error report titled exactly \"Pelmora\""
  xdotool windowactivate --sync "$report" key --clearmodifiers Return >/dev/null 2>&1 || true
else
  fail "no error report titled exactly \"Pelmora\": $(titles_of "$app_pid")"
fi
if main=$(window_named "$app_pid" Pelmora); then close_app; else kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; fi

if [ "$failures" -ne 0 ]; then
  echo "framecheck: $failures check(s) failed"
  exit 1
fi
echo "framecheck: all checks hold"
