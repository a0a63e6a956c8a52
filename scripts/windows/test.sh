#!/usr/bin/env bash
# scripts/test.sh --windows: cross-builds Pelmora for 64-bit Windows into
# build-windows/ (or $PELMORA_WINDOWS_BUILD_DIR), runs the tests under Wine,
# packs build-windows/pelmora-<version>-win64.zip and the installer
# build-windows/pelmora-<version>-win64-setup.exe (NSIS) and checks both in
# fresh Wine prefixes. Prints how long each leg took.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${PELMORA_WINDOWS_BUILD_DIR:-$root/build-windows}")
jobs=${PELMORA_JOBS:-$(nproc)}
wine=$root/scripts/windows/wine.sh
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

"$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 wine wine64 fonts-wine qt6-base-dev-tools ninja-build \
  zip unzip xvfb xauth xdotool imagemagick icoutils nsis binutils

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
# Each program carries its icon, its version and its manifest.
for exe in pelmora.exe pelmora-extract.exe; do
  resources=$(wrestool -l "$stage/$exe")
  for type in group_icon version; do
    grep -q "type=$type " <<<"$resources" || { echo "$exe has no $type resource" >&2; exit 1; }
  done
  manifest=$(wrestool -x --raw --type=24 "$stage/$exe")
  for setting in '>PerMonitorV2<' '>UTF-8</activeCodePage>'; do
    grep -q "$setting" <<<"$manifest" || { echo "$exe: no $setting in its manifest" >&2; exit 1; }
  done
done
# The licence (with the parts from others) and a short readme, with the
# line breaks Windows's editors expect.
crlf() { sed 's/\r*$/\r/' "$@"; }
qt_debian_version=$(basename "$qt" | sed 's/^qtbase-//; s/-win64$//')
{ cat "$root/packaging/LICENSE.txt"
  sed -e "s/@QT_VERSION@/${qt_debian_version%%+*}/" -e "s/@QT_DEBIAN_VERSION@/$qt_debian_version/" \
    "$root/packaging/windows/third-party.txt"; } | crlf >"$stage/LICENSE.txt"
sed "s/@VERSION@/$version/" "$root/packaging/windows/README.txt" | crlf >"$stage/README.txt"
mkdir -p "$stage/licences"
crlf /usr/share/common-licenses/LGPL-3 >"$stage/licences/LGPL-3.txt"
crlf /usr/share/common-licenses/GPL-3 >"$stage/licences/GPL-3.txt"
crlf "$root/third_party/whatwg-encoding/LICENSE" >"$stage/licences/CC-BY-4.0.txt"
# The decoders linked into the programs (scripts/windows/build-libs.sh).
crlf /usr/share/doc/zlib1g/copyright >"$stage/licences/zlib.txt"
crlf /usr/share/doc/libzstd1/copyright >"$stage/licences/zstd.txt"
crlf /usr/share/doc/libbrotli1/copyright >"$stage/licences/brotli.txt"
(cd "$build/package" && zip -qr -9 "$build/$name.zip" "$name")
leg "the zip ($(du -h "$build/$name.zip" | cut -f1), $(find "$stage" -type f | wc -l) files)"

# The installer: the zip's files, one line each in the list that both
# installs and uninstalls them.
setup=$build/$name-setup.exe
(cd "$stage" && find . -type f | sed 's|^\./||' | sort | while IFS= read -r f; do
   folder=$(dirname "$f"); echo "!insertmacro StagedFile \"${folder//\//\\}\" \"$(basename "$f")\""
 done) >"$build/installer-files.nsh"
rm -f "$setup"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$build/installer-files.nsh" \
  -DICON="$build/packaging/pelmora.ico" -DOUTFILE="$setup" "$root/packaging/windows/pelmora.nsi" >&2
leg "the installer ($(du -h "$setup" | cut -f1))"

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
  for args in "--version" "--bogus" "sample.html" "--images --crlf sample.html" \
              "--rows --cells sample.html missing.html" "-p <p </p> sample.html" \
              "-a Café-ж.html"; do # a name outside any 8-bit code page, in UTF-8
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
  # --help as well, but for where --custom finds the settings.
  (cd "$folder" && "$wine" "$app_dir/pelmora-extract.exe" --help >"$check/win.out")
  (cd "$folder" && "$linux_cli" --help >"$check/linux.out")
  grep -q '^ *HKEY_CURRENT_USER\\Software\\Quorvane\\Pelmora$' "$check/win.out" ||
    { echo "pelmora-extract.exe --help names no registry key" >&2; exit 1; }
  without_custom() { sed '/^      --custom/,/^$/d' "$1"; }
  cmp -s <(without_custom "$check/win.out") <(without_custom "$check/linux.out") ||
    { echo "pelmora-extract.exe --help differs from Linux's:" >&2
      diff <(without_custom "$check/win.out") <(without_custom "$check/linux.out") >&2; exit 1; }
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
  # Save Output through the dialog Windows gets: a name typed without an
  # extension is saved as typed (in the drive's root, the first folder).
  xdotool key --window "\$win" ctrl+s
  dialog=\$(timeout 60 xdotool search --sync --onlyvisible --name '^Save Output\$' | head -1)
  if [ -n "\$dialog" ]; then
    sleep 1
    xdotool windowfocus --sync "\$dialog" 2>/dev/null
    xdotool type --delay 50 Ausgabe3
    xdotool key Return
    for _ in \$(seq 60); do [ -s "\$WINEPREFIX/drive_c/Ausgabe3" ] && break; sleep 0.5; done
  else
    echo "no Save Output dialog" >&2
  fi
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
saved=$WINEPREFIX/drive_c/Ausgabe3
if [ ! -s "$saved" ] || ! grep -q '<a href' "$saved" || compgen -G "$saved.*" >/dev/null; then
  echo "Save Output did not save C:\\Ausgabe3 as typed:" $(ls "$WINEPREFIX/drive_c") >&2
  exit 1
fi
leg "the check in a fresh Wine prefix (window: $shot)"

# The installer in a fresh prefix, for the current user and then for all
# users (Wine's user is an administrator): silent install, the program
# started from the Start-menu shortcut's target, silent uninstall, and
# nothing of it left but the user's settings. No menu entries go to the
# Linux desktop.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
new_prefix "$check/setup"
drive=$WINEPREFIX/drive_c
# What the prefix holds, but for Wine's own changing state.
snapshot() {
  "$wineserver" -w
  (cd "$drive" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print | sort)
  for hive in HKCU HKLM; do
    "$wine" reg export "$hive\\Software" "$check/hive.reg" /y >/dev/null 2>&1
    iconv -f UTF-16LE -t UTF-8 "$check/hive.reg" | tr -d '\r' | grep '^\[' |
      grep -v -i -e '^\[HKEY_CURRENT_USER\\Software\\Quorvane' -e '\\Wine\\' -e '\\Microsoft\\' | sed "s/^/$hive /"
  done
  "$wineserver" -w
}
# A folder of the prefix's user, as Linux names it.
unix_folder() {
  "$wine" winepath -u "$("$wine" cmd /c echo "$1" | tr -d '\r')" | tr -d '\r'
}
before=$(snapshot)
value() { "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
for scope in /CurrentUser /AllUsers; do
  "$wine" "$(winpath "$setup")" /S "$scope"
  "$wineserver" -w
  if [ "$scope" = /CurrentUser ]; then
    root_key=HKCU
    folder=$(unix_folder '%LOCALAPPDATA%')/Programs/Pelmora
    menu=$(unix_folder '%APPDATA%')/Microsoft/Windows/Start\ Menu/Programs
  else
    root_key=HKLM
    folder=$drive/Program\ Files/Pelmora
    menu=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs
  fi
  fail() { echo "installer $scope: $*" >&2; exit 1; }
  for f in pelmora.exe pelmora-extract.exe uninstall.exe LICENSE.txt README.txt platforms/qwindows.dll; do
    [ -f "$folder/$f" ] || fail "no $folder/$f"
  done
  [ -f "$menu/Pelmora.lnk" ] || fail "no Start-menu entry in $menu"
  uninstall_key="$root_key\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Pelmora"
  [ "$(value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "Apps & features: no version"
  [[ $(value "$uninstall_key" DisplayIcon) == *'pelmora.exe",0' ]] || fail "Apps & features: no icon"
  size=$(value "$uninstall_key" EstimatedSize)
  [ $((size)) -gt 1000 ] || fail "Apps & features: size '$size'"
  for ext in .html .htm .shtml .css; do
    "$wine" reg query "$root_key\\Software\\Classes\\$ext\\OpenWithProgids" /v Quorvane.Pelmora.Page >/dev/null 2>&1 ||
      fail "$ext: no Open with entry"
    ! "$wine" reg query "$root_key\\Software\\Classes\\$ext" /ve 2>/dev/null | grep -q -i pelmora ||
      fail "$ext: a default was taken"
  done
  # The shortcut's target, started as the Start menu would.
  target=$({ strings "$menu/Pelmora.lnk"; strings -e l "$menu/Pelmora.lnk"; } |
           grep -o -i -m1 '[a-z]:\\.*\\pelmora\.exe$' || true)
  [ -n "$target" ] || fail "the Start-menu entry names no pelmora.exe"
  [ "$("$wine" winepath -u "$target" 2>/dev/null | tr -d '\r')" -ef "$folder/pelmora.exe" ] ||
    fail "the Start-menu entry leads to $target"
  cat >"$check/start.sh" <<START
#!/usr/bin/env bash
cd "$root/samples"
"$wine" "$target" sample.html &
app=\$!
win=\$(timeout 180 xdotool search --sync --onlyvisible --name '^Pelmora\$' | head -1)
[ -n "\$win" ] || { echo "no window named Pelmora" >&2; kill \$app; exit 1; }
sleep 1
xdotool windowfocus --sync "\$win" 2>/dev/null
xdotool key --window "\$win" alt+f x # File, Exit
timeout 30 tail --pid=\$app -f /dev/null || { echo "Pelmora did not end on File, Exit" >&2; kill \$app; exit 1; }
START
  chmod +x "$check/start.sh"
  "$wineserver" -w
  xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$check/start.sh" || fail "the installed program did not run"
  "$wine" reg query 'HKCU\Software\Quorvane\Pelmora\window' >/dev/null 2>&1 || fail "no settings written"

  # As Apps & features does it, by the Windows path it names.
  quiet=$(value "$uninstall_key" QuietUninstallString)
  [[ $quiet =~ ^\"(.*\\uninstall\.exe)\"\ /S$ ]] || fail "Apps & features: no silent uninstall ($quiet)"
  "$wine" "${BASH_REMATCH[1]}" /S
  "$wineserver" -w # the uninstaller goes on from a copy of itself
  after=$(snapshot)
  [ "$after" = "$before" ] || fail "left behind:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
  ! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the Apps & features entry stays"
  "$wine" reg query 'HKCU\Software\Quorvane\Pelmora\window' >/dev/null 2>&1 || fail "the user's settings went"
done
leg "the installer's check in a fresh Wine prefix"
echo "windows: built, tested and packed $build/$name.zip and $setup" >&2
