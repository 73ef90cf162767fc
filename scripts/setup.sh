#!/usr/bin/env bash
# Installs everything Tindral needs to build, test and run on Debian 12. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-multimedia-dev libqt6concurrent6 qt6-qpa-plugins libgl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libopencv-dev libtbb-dev
  libonnx-dev libprotobuf-dev protobuf-compiler
  nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-apps x11-xserver-utils imagemagick
  pulseaudio pulseaudio-utils
  adwaita-icon-theme libqt6svg6 qt6-translations-l10n fonts-dejavu-core
  desktop-file-utils shared-mime-info
  qt6-gtk-platformtheme qt6-xdgdesktopportal-platformtheme openbox
  python3-skimage
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm fetches the model; a Node.js that ships its own npm is kept as it is.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installation des paquets : ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

scripts/prepare-runtime.sh # ONNX Runtime, the segmentation engine
# The segmentation model.
if [ -x scripts/prepare-model.sh ]; then
  scripts/prepare-model.sh
fi
