#!/usr/bin/env bash
# Installs everything the build, the plug-in and the tests need on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git patch python3
  juce-modules-source
  libflac-dev libvorbis-dev libogg-dev
  lame
  libgtk-3-dev libwebkit2gtk-4.0-dev libasound2-dev libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
  libsqlite3-dev
  libsodium-dev libsecret-1-dev
  libpng-dev libjpeg-dev zlib1g-dev binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  bubblewrap xdg-dbus-proxy
  valgrind strace
  xvfb xauth x11-utils matchbox-window-manager libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
