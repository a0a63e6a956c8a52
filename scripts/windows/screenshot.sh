#!/usr/bin/env bash
# Makes the README's Windows picture: pelmora.exe from the zip's folder under
# Wine, in a Wine desktop of its own (so the frame is drawn as on Windows),
# with samples/sample.html loaded and Export Anchors clicked.
#   scripts/windows/screenshot.sh [OUT.png]   (default docs/screenshot-windows.png)
# Needs scripts/test.sh --windows first (it packs build-windows/package/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/docs/screenshot-windows.png}")
build=$(realpath -m "${PELMORA_WINDOWS_BUILD_DIR:-$root/build-windows}")
app=$(find "$build/package" -maxdepth 2 -name pelmora.exe | head -1)
[ -n "$app" ] || { echo "No build-windows/package: run scripts/test.sh --windows first" >&2; exit 1; }
"$root/scripts/deps.sh" xvfb xauth xdotool imagemagick

tmp=$(mktemp -d)
export WINEPREFIX=$tmp/prefix
wine=$root/scripts/windows/wine.sh
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$tmp"' EXIT
"$wine" wineboot -i >/dev/null 2>&1
# Qt takes no bitmap face such as Wine's "MS Sans Serif", and Wine has no Arial.
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS Sans Serif' /d Tahoma /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'DejaVu Sans' /f >/dev/null 2>&1
"$wineserver" -w
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
cat >"$tmp/Pelmora.conf" <<'CONF'
[window]
left=10
top=10
width=720
height=520
hsplit=230
CONF
mkdir -p "$(dirname "$out")"

cat >"$tmp/shoot.sh" <<SHOOT
#!/usr/bin/env bash
cd "$root/samples"
PELMORA_SETTINGS='Z:${tmp//\//\\}\\Pelmora.conf' "$wine" explorer /desktop=Pelmora,744x562 "$app" sample.html &
for _ in \$(seq 60); do xdotool search --name '^Pelmora\$' >/dev/null 2>&1 && break; sleep 0.5; done
sleep 3
xdotool mousemove 168 67 click 1 # Export Anchors on the toolbar
sleep 2
import -window root "$out"
SHOOT
chmod +x "$tmp/shoot.sh"
xvfb-run -a -s "-screen 0 744x562x24 -dpi 96" "$tmp/shoot.sh"
echo "Wrote $out"
