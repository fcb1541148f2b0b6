#!/usr/bin/env bash
# Installs the Debian 12 packages Korvale needs to build, run and test; skips what is there.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-multimedia-dev qt6-svg-dev libqt6sql6-sqlite
  libespeak-ng-dev espeak-ng-data libpulse-dev libmpg123-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  fonts-noto-cjk xvfb xauth sox libsox-fmt-mp3
  pipewire pipewire-pulse wireplumber dbus-daemon pulseaudio-utils
  libical-dev libxlsxwriter-dev libquazip1-qt6-dev qt6-translations-l10n
  dpkg-dev desktop-file-utils appstream lintian python3-openpyxl openbox clang-format xdotool x11-utils
  postgresql libqt6sql6-psql libpq-dev
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
