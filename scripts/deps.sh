#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Usage: scripts/deps.sh [extra-package...]
set -euo pipefail

# librsvg2-bin: the icon's PNG sizes; xvfb, openbox, x11-utils and xdotool: scripts/framecheck.sh;
# groff-base and bash-completion: the checks of pelmora-extract's manual page and completion;
# libisal-dev, zlib1g-dev, libzstd-dev, libbrotli-dev: compressed inputs and web archives;
# fonts-noto-color-emoji and fonts-wqy-microhei: fallback fonts taller than the pane's own, for its row heights
packages=(cmake g++ make qt6-base-dev librsvg2-bin fonts-dejavu-core xvfb openbox x11-utils xdotool groff-base
  bash-completion libisal-dev zlib1g-dev libzstd-dev libbrotli-dev fonts-noto-color-emoji fonts-wqy-microhei "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "Need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
