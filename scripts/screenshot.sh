#!/usr/bin/env bash
# Makes the README's picture: the window with samples/sample.html loaded and
# Export Anchors run, taken from outside as a user would see it (the export
# started from the keyboard, the window captured from the X server).
#   scripts/screenshot.sh [OUT.png]     (default docs/screenshot.png)
# SCALE=2 draws it as on a 192-dpi screen. PALETTE=dark draws it under a
# dark desktop colour scheme (Plasma's, read by Qt itself from a kdeglobals
# file of its own; default docs/screenshot-dark.png). Runs under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
palette=${PALETTE:-light}
case $palette in
  light) default_out=$root/docs/screenshot.png ;;
  dark) default_out=$root/docs/screenshot-dark.png ;;
  *) echo "PALETTE must be light or dark" >&2; exit 2 ;;
esac
out=$(realpath -m "${1:-$default_out}")
build=${PELMORA_BUILD_DIR:-$root/build}
export PELMORA_BUILD_DIR=$build

"$root/scripts/deps.sh" xvfb xauth xdotool imagemagick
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
if [ -n "${SCALE:-}" ]; then
  export QT_SCALE_FACTOR=$SCALE
fi
if [ "$palette" = dark ]; then
  # Breeze Dark's colours, as a Plasma desktop hands them to Qt.
  mkdir -p "$tmp/config"
  cat >"$tmp/config/kdeglobals" <<'KDE'
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241

[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=252,252,252

[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241

[Colors:View]
BackgroundNormal=35,38,41
BackgroundAlternate=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
ForegroundLink=41,128,185
ForegroundVisited=127,140,141

[Colors:Window]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
KDE
  export XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 XDG_CONFIG_HOME=$tmp/config
else
  unset XDG_CURRENT_DESKTOP KDE_SESSION_VERSION
fi
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
# Nobody else reads the desktop's D-Bus settings here; Qt's notice about it is noise.
export QT_LOGGING_RULES="qt.qpa.theme.dbus=false${QT_LOGGING_RULES:+;$QT_LOGGING_RULES}"
cat >"$tmp/shoot.sh" <<SHOOT
#!/usr/bin/env bash
set -eu
"$build/src/app/pelmora" "$root/samples/sample.html" &
app=\$!
win=\$(timeout 30 xdotool search --sync --onlyvisible --name '^Pelmora\$' | head -1)
sleep 1
xdotool windowactivate --sync "\$win" 2>/dev/null || xdotool windowfocus --sync "\$win"
xdotool key --window "\$win" alt+t a # Export, Anchors
sleep 1
import -window "\$win" "$out"
kill "\$app"
SHOOT
chmod +x "$tmp/shoot.sh"
xvfb-run -a -s "-screen 0 1920x1200x24 -dpi 96" "$tmp/shoot.sh"
echo "Wrote $out"
