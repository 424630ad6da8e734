#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and taking
# screenshots of MP3 Vantor32 needs. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  # Qt 6 widgets, tests and the platform plugins (xcb, offscreen)
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6svg6 libgl-dev
  # audio stack
  libmpg123-dev libmp3lame-dev libtag1-dev libsndfile1-dev libsdl2-dev
  # sample-rate conversion for the encoder (faster than LAME's own resampler)
  libsoxr-dev
  # fonts: look-alikes of Tahoma and MS Sans Serif, and the fallback
  fonts-wine fonts-dejavu-core fonts-liberation
  # headless display, screenshots, measuring sound
  xvfb xauth xdotool x11-utils imagemagick sox
  # a real window manager and tray host for the desktop end-to-end test
  openbox trayer
  # reference tools for the benchmarks
  mpg123 lame ffmpeg time
  # the cost benchmark: a private sound server, a notification area, profiling,
  # and the X headers its map timer is built with
  pulseaudio pulseaudio-utils trayer linux-perf strace libxcb1-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
