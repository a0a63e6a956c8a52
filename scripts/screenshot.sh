#!/usr/bin/env bash
# Makes the README's picture: the window with samples/sample.html loaded and
# Export Anchors run, saved by the program itself.
#   scripts/screenshot.sh [OUT.png]     (default docs/screenshot.png)
# SCALE=2 draws it as on a 192-dpi screen. Runs under Xvfb when xvfb-run is
# there, else on Qt's offscreen platform.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/screenshot.png}")
build=${PELMORA_BUILD_DIR:-$root/build}
export PELMORA_BUILD_DIR=$build

"$root/scripts/deps.sh"
"$root/scripts/build.sh" >/dev/null

# Settings of its own, so the picture does not depend on (or change) yours.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/Pelmora.conf" <<'CONF'
[window]
left=0
top=0
width=720
height=520
hsplit=230
CONF
mkdir -p "$(dirname "$out")"

export PELMORA_SETTINGS=$tmp/Pelmora.conf
export PELMORA_SCREENSHOT=$out
export PELMORA_SCREENSHOT_EXPORT=anchors
if [ -n "${SCALE:-}" ]; then
  export QT_SCALE_FACTOR=$SCALE
fi
app=$build/src/app/pelmora
if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1920x1200x24 -dpi 96" "$app" "$root/samples/sample.html"
else
  QT_QPA_PLATFORM=offscreen "$app" "$root/samples/sample.html"
fi
echo "Wrote $out"
