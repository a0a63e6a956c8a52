#!/usr/bin/env bash
# scripts/test.sh --windows: cross-builds Pelmora for 64-bit Windows into
# build-windows/ (or $PELMORA_WINDOWS_BUILD_DIR), runs the tests under Wine,
# packs build-windows/pelmora-<version>-win64.zip and checks it in a fresh
# Wine prefix. Prints how long each leg took.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${PELMORA_WINDOWS_BUILD_DIR:-$root/build-windows}")
jobs=${PELMORA_JOBS:-$(nproc)}
wine=$root/scripts/windows/wine.sh
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

"$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 wine wine64 fonts-wine qt6-base-dev-tools ninja-build \
  zip unzip xvfb xauth xdotool imagemagick

leg_start=$SECONDS
leg() {
  echo "windows: $1 took $((SECONDS - leg_start)) s" >&2
  leg_start=$SECONDS
}

# The path Wine gives a Linux path (drive Z: is the root).
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# A Wine prefix with the fonts that fonts-wine ships (wineboot installs
# none), and stand-ins for the faces Windows has and the forms ask for: Qt
# takes no bitmap face such as Wine's "MS Sans Serif", and Wine has no Arial.
new_prefix() {
  export WINEPREFIX=$1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS Sans Serif' /d Tahoma /f >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'DejaVu Sans' /f >/dev/null 2>&1
    "$wineserver" -w
  fi
  cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
}

stop_wine() {
  [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k 2>/dev/null || true
}
trap stop_wine EXIT

qt=$("$root/scripts/windows/build-qt.sh")
leg "the Windows Qt ($qt)"
decoders=$("$root/scripts/windows/build-libs.sh")
leg "the Windows decoders ($decoders)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$qt;$decoders" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
cmake --build "$build" -j"$jobs"
leg "the cross-build"

# The tests: DLLs from the Qt prefix and MinGW's runtime folders; QtTest's
# output on standard error rather than the debugger channel.
mingw_dlls=(/usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)
new_prefix "$build/wine"
WINEPATH="$(winpath "$qt/bin")"
for d in "${mingw_dlls[@]}"; do WINEPATH+=";$(winpath "$d")"; done
export WINEPATH
export QT_FORCE_STDERR_LOGGING=1
export QT_QPA_FONTDIR='C:\windows\Fonts'
(cd "$build" && ctest --output-on-failure -j"$jobs")
stop_wine
unset WINEPATH QT_FORCE_STDERR_LOGGING QT_QPA_FONTDIR
leg "the tests under Wine"

# The zip: one folder that runs from anywhere, with every DLL the programs
# and plugins load that is not part of Windows.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=pelmora-$version-win64
stage=$build/package/$name
rm -rf "$build/package" "$build/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$build/src/app/pelmora.exe" "$build/src/cli/pelmora-extract.exe" "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
search=("$qt/bin" "${mingw_dlls[@]}")
added=1
while [ "$added" -eq 1 ]; do
  added=0
  while IFS= read -r dll; do
    [ -e "$stage/$dll" ] && continue
    for d in "${search[@]}"; do
      if [ -f "$d/$dll" ]; then
        cp "$d/$dll" "$stage/"
        added=1
        break
      fi
    done # not found: a DLL of Windows itself
  done < <(find "$stage" -iname '*.exe' -o -iname '*.dll' | xargs -d '\n' x86_64-w64-mingw32-objdump -p |
           sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
(cd "$build/package" && zip -qr -9 "$build/$name.zip" "$name")
leg "the zip ($(du -h "$build/$name.zip" | cut -f1), $(find "$stage" -type f | wc -l) files)"

# The check: unpacked into a fresh prefix with nothing else, both programs run.
check=$(mktemp -d)
trap 'stop_wine; rm -rf "$check"' EXIT
new_prefix "$check/prefix"
folder="$WINEPREFIX/drive_c/Some Folder"
mkdir -p "$folder"
unzip -q "$build/$name.zip" -d "$folder"
cp "$root/samples/sample.html" "$folder/sample.html"
app_dir="$folder/$name"
(cd "$folder" && "$wine" "$app_dir/pelmora-extract.exe" --images sample.html >"$check/images.txt" 2>"$check/images.err")
if [ ! -s "$check/images.txt" ] || ! grep -q '^Exported: [1-9]' "$check/images.err"; then
  echo "pelmora-extract.exe from the zip gave no snippets:" >&2
  cat "$check/images.err" >&2
  exit 1
fi
# The same bytes, streams and exit code as the Linux build's, where there is one.
linux_cli=$root/build/src/cli/pelmora-extract
if [ -x "$linux_cli" ]; then
  for args in "--help" "--version" "--bogus" "sample.html" "--images --crlf sample.html" \
              "--rows --cells sample.html missing.html" "-p <p </p> sample.html"; do
    read -r -a argv <<<"$args"
    set +e
    (cd "$folder" && "$wine" "$app_dir/pelmora-extract.exe" "${argv[@]}" >"$check/win.out" 2>"$check/win.err")
    win_rc=$?
    (cd "$folder" && "$linux_cli" "${argv[@]}" >"$check/linux.out" 2>"$check/linux.err")
    linux_rc=$?
    set -e
    if [ "$win_rc" != "$linux_rc" ] || ! cmp -s "$check/win.out" "$check/linux.out" ||
       ! cmp -s "$check/win.err" "$check/linux.err"; then
      echo "pelmora-extract.exe $args differs from Linux's (exit $win_rc, not $linux_rc):" >&2
      diff <(od -c "$check/win.out") <(od -c "$check/linux.out") | head -5 >&2 || true
      diff <(od -c "$check/win.err") <(od -c "$check/linux.err") | head -5 >&2 || true
      exit 1
    fi
  done
else
  echo "windows: no Linux build of pelmora-extract to compare the bytes with (scripts/build.sh makes one)" >&2
fi
cat >"$check/Pelmora.conf" <<'CONF'
[window]
left=0
top=0
width=720
height=520
hsplit=230
CONF
shot=$build/pelmora-wine.png
rm -f "$shot"
# The window, seen from outside: it shows, and Export (Alt+T, A) fills it.
cat >"$check/shoot.sh" <<SHOOT
#!/usr/bin/env bash
cd "$folder"
PELMORA_SETTINGS='$(winpath "$check/Pelmora.conf")' "$wine" "$app_dir/pelmora.exe" sample.html &
app=\$!
# A fresh prefix's first start (fonts, the desktop) can take a while.
win=\$(timeout 180 xdotool search --sync --onlyvisible --name '^Pelmora\$' | head -1)
if [ -z "\$win" ]; then
  echo "no window named Pelmora; the X server has:" >&2
  xdotool search --name . getwindowname %@ >&2 2>/dev/null || true
else
  sleep 2
  xdotool windowfocus --sync "\$win" 2>/dev/null
  xdotool key --window "\$win" alt+t a
  sleep 2
  import -window "\$win" "$shot"
fi
kill "\$app" 2>/dev/null
wait
SHOOT
chmod +x "$check/shoot.sh"
# Wine's desktop process, started by the runs above without a display,
# would keep the window from the X server: let the prefix's server end first.
"$wineserver" -w
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$check/shoot.sh"
[ -s "$shot" ] || { echo "pelmora.exe from the zip showed no window" >&2; exit 1; }
leg "the check in a fresh Wine prefix (window: $shot)"
echo "windows: built, tested and packed $build/$name.zip" >&2
