#!/usr/bin/env bash
# Builds the Debian package (build-deb/pelmora_VERSION_ARCH.deb) with the
# compiler and linker flags of dpkg-buildflags (all hardening on), has
# lintian check it (an error or a warning fails), unpacks it into a scratch
# root and checks what a user would get: the installed pelmora-extract runs
# and pelmora starts, every library resolves, the desktop entry, the
# AppStream metadata and the man pages pass their validators, the icons have
# their sizes, and installing it changes no program's default for any type.
#   scripts/package.sh      (PELMORA_BUILD_DIR picks another build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMORA_BUILD_DIR:-$root/build-deb}
export PELMORA_BUILD_DIR=$build
"$root/scripts/deps.sh" dpkg-dev file desktop-file-utils appstream groff-base lintian \
  xdg-utils libglib2.0-bin
flags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
"$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DPELMORA_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null

cd "$build"
rm -f pelmora_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
deb=$(ls pelmora_*.deb)
echo "Built $build/$deb"
fail() { echo "package check: $*" >&2; exit 1; }

# lintian's errors and warnings fail; its notes are shown.
lintian --pedantic --display-info "$deb" >lintian.log 2>&1 || true
grep -v '^running with root privileges' lintian.log >&2 || true
! grep -q '^[EW]: ' lintian.log || fail "lintian found errors or warnings"
[ "$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "packaging/changelog's newest entry is not the package's version"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
# Messages from a validator count as failures, hints and warnings alike.
quiet() {
  local out
  out=$("$@" 2>&1) || fail "$* failed: $out"
  [ -z "$out" ] || fail "$*: $out"
}

usr=$scratch/usr
app_id=com.example.quorvane.Pelmora

# Only the programs and their data; no tests or benchmarks.
expected=(
  bin/pelmora bin/pelmora-extract bin/pelmora-slurm share/man/man1/pelmora-slurm.1.gz
  share/applications/$app_id.desktop
  share/metainfo/$app_id.metainfo.xml
  share/icons/hicolor/scalable/apps/$app_id.svg
  share/man/man1/pelmora.1.gz
  share/doc/pelmora/copyright share/doc/pelmora/changelog.gz share/lintian/overrides/pelmora
)
for size in 16 24 32 48 64 128 256; do
  expected+=(share/icons/hicolor/${size}x${size}/apps/$app_id.png)
done
[ -e "$root/packaging/man/pelmora-extract.1" ] && expected+=(share/man/man1/pelmora-extract.1.gz)
[ -e "$root/packaging/completion/pelmora-extract" ] &&
  expected+=(share/bash-completion/completions/pelmora-extract)
actual=$(cd "$usr" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$wanted" ] || fail "unexpected contents:"$'\n'"$(diff <(echo "$wanted") <(echo "$actual"))"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6gui6 libqt6widgets6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
apt-get install -s -qq "./$deb" >/dev/null || fail "apt cannot install $deb"
for program in pelmora pelmora-extract; do
  missing=$(ldd "$usr/bin/$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$program: $missing"
done

out=$("$usr/bin/pelmora-extract" -a "$root/samples/sample.html" 2>"$scratch/totals") ||
  fail "installed pelmora-extract failed: $(cat "$scratch/totals")"
[ -n "$out" ] || fail "installed pelmora-extract found no anchors"
grep -q '^Exported: [1-9]' "$scratch/totals" || fail "installed pelmora-extract: $(cat "$scratch/totals")"

# The installed window starts and keeps running (its own settings file).
"$usr/bin/pelmora-slurm" --help | grep -q '^Usage: pelmora-slurm submit' || fail "installed pelmora-slurm --help"

status=0
PELMORA_SETTINGS=$scratch/Pelmora.conf QT_QPA_PLATFORM=offscreen \
  timeout 3 "$usr/bin/pelmora" "$root/samples/sample.html" >"$scratch/gui" 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "installed pelmora ended with status $status: $(cat "$scratch/gui")"

quiet desktop-file-validate "$usr/share/applications/$app_id.desktop"
grep -qx 'Exec=pelmora %f' "$usr/share/applications/$app_id.desktop" || fail "desktop entry: Exec"
# With the checks of its web addresses, where the network is there.
appstreamcli validate --pedantic "$usr/share/metainfo/$app_id.metainfo.xml" >"$scratch/appstream" 2>&1 ||
  fail "appstreamcli: $(cat "$scratch/appstream")"
for page in "$usr"/share/man/man1/*.1.gz; do
  zcat "$page" >"$scratch/page.1"
  quiet groff -man -ww -z "$scratch/page.1"
done
for size in 16 24 32 48 64 128 256; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done

# Installing the package changes no program's default: in a data folder
# with a browser and an editor (whose ids sort after Pelmora's) and no
# defaults list, xdg-mime and gio answer them for their types, before and
# after Pelmora's entry joins them.
mime=$scratch/mime
mkdir -p "$mime/share/applications" "$mime/bin" "$mime/home"
entry() { # ID EXEC TYPES
  printf '#!/bin/sh\n' >"$mime/bin/$2"
  chmod +x "$mime/bin/$2"
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%U\nMimeType=%s\n' \
    "$2" "$2" "$3" >"$mime/share/applications/$1.desktop"
}
entry org.example.Browser browser 'text/html;application/xhtml+xml;'
entry org.example.Editor editor 'text/plain;text/css;'
wanted="text/html org.example.Browser.desktop
application/xhtml+xml org.example.Browser.desktop
text/plain org.example.Editor.desktop
text/css org.example.Editor.desktop"
defaults() {
  update-desktop-database "$mime/share/applications"
  local type
  for type in text/html application/xhtml+xml text/plain text/css; do
    local env=(env -i "PATH=$mime/bin:$usr/bin:/usr/bin:/bin" "HOME=$mime/home"
               "XDG_DATA_HOME=$mime/home/data" "XDG_CONFIG_HOME=$mime/home/config"
               "XDG_DATA_DIRS=$mime/share" "XDG_CONFIG_DIRS=$mime/etc")
    local xdg gio
    xdg=$("${env[@]}" xdg-mime query default "$type")
    gio=$("${env[@]}" gio mime "$type" | sed -n '1s/.*: //p')
    [ "$xdg" = "$gio" ] || fail "for $type xdg-mime answers '$xdg', gio '$gio'"
    echo "$type $xdg"
  done
}
[ "$(defaults)" = "$wanted" ] || fail "the scratch data folder gives other defaults: $(defaults)"
cp "$usr/share/applications/$app_id.desktop" "$mime/share/applications/"
after=$(defaults)
[ "$after" = "$wanted" ] || fail "installing the package changed a default:"$'\n'"$(diff <(echo "$wanted") <(echo "$after"))"
echo "Package checked: $deb"
