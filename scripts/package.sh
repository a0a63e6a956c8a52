#!/usr/bin/env bash
# Builds the Debian package (build/pelmora_VERSION_ARCH.deb), unpacks it into
# a scratch root and checks what a user would get: the installed
# pelmora-extract runs and pelmora starts, every library resolves, the
# desktop entry, the AppStream metadata and the man pages pass their
# validators, and the icons have their sizes.
#   scripts/package.sh      (PELMORA_BUILD_DIR picks another build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMORA_BUILD_DIR:-$root/build}
export PELMORA_BUILD_DIR=$build
"$root/scripts/deps.sh" dpkg-dev file desktop-file-utils appstream groff-base
"$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release >/dev/null

cd "$build"
rm -f pelmora_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
deb=$(ls pelmora_*.deb)
echo "Built $build/$deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
fail() { echo "package check: $*" >&2; exit 1; }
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
  bin/pelmora bin/pelmora-extract bin/pelmora-slurm share/man/man1/pelmora-slurm.1
  share/applications/$app_id.desktop
  share/metainfo/$app_id.metainfo.xml
  share/icons/hicolor/scalable/apps/$app_id.svg
  share/man/man1/pelmora.1
)
for size in 16 24 32 48 64 128 256; do
  expected+=(share/icons/hicolor/${size}x${size}/apps/$app_id.png)
done
[ -e "$root/packaging/man/pelmora-extract.1" ] && expected+=(share/man/man1/pelmora-extract.1)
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
appstreamcli validate --no-net "$usr/share/metainfo/$app_id.metainfo.xml" >"$scratch/appstream" 2>&1 ||
  fail "appstreamcli: $(cat "$scratch/appstream")"
for page in "$usr"/share/man/man1/*.1; do
  quiet groff -man -ww -z "$page"
done
for size in 16 24 32 48 64 128 256; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done
echo "Package checked: $deb"
