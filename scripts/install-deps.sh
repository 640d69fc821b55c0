#!/usr/bin/env bash
# Installs what building, running and testing Zorvs needs on Debian 12, only
# what is missing. Run as root (or with sudo).
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libbrotli-dev libsodium-dev nlohmann-json3-dev libsqlite3-dev libarchive-dev libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm clang-format
  nodejs npm
  fonts-noto-color-emoji
  espeak-ng sox libsox-fmt-mp3 alsa-utils libasound2-plugins stockfish pocketsphinx pocketsphinx-en-us libpocketsphinx-dev libsecp256k1-dev
  xvfb xserver-xorg-core xserver-xorg-video-dummy xauth x11-utils x11-xserver-utils xcvt imagemagick webkit2gtk-driver xdotool xclip openssl
  minisign lintian desktop-file-utils rpm file
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node and npm may come from outside Debian's packages; any working pair will do.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/#nodejs/}"); missing=("${missing[@]/#npm/}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
