#!/usr/bin/env bash
# Installs the Debian packages MP3 Vantor32 needs. Safe to run again: it
# installs only what is missing.
#   scripts/setup.sh run       building and running the player and the companion
#   scripts/setup.sh package   the above, and making the Debian package
#   scripts/setup.sh test      all of it, and the test, fuzzing, benchmark and
#                              screenshot tools (the default)
set -euo pipefail

run_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  # Qt 6 widgets, tests and the platform plugins (xcb, offscreen; wayland for
  # Wayland sessions, which would otherwise fall back to XWayland)
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-wayland libqt6svg6 libgl-dev
  # audio stack
  libmpg123-dev libmp3lame-dev libtag1-dev libsndfile1-dev libsdl2-dev
  # sample-rate conversion for the encoder (faster than LAME's own resampler)
  libsoxr-dev
  # fonts: look-alikes of Tahoma and MS Sans Serif, and the fallback
  fonts-wine fonts-dejavu-core fonts-liberation
)
package_packages=(
  # CPack's DEB generator: dpkg-shlibdeps finds the libraries' packages
  dpkg-dev file
)
test_packages=(
  # the fuzzers and ThreadSanitizer (clang, libFuzzer, sanitizer run-times)
  clang libclang-rt-dev
  # headless display, screenshots, measuring sound
  xvfb xauth xdotool x11-utils imagemagick sox
  # Wayland compositors for the Wayland end-to-end test: weston (client-side
  # decorations), sway with waybar's StatusNotifierItem tray on a private D-Bus, and a
  # virtual keyboard
  weston sway waybar wtype dbus-daemon dbus-bin
  # real desktops for the desktop end-to-end tests: a window manager, the X11
  # tray and XFCE's panel (StatusNotifierItem), a private session bus
  openbox trayer xfce4-panel dbus-daemon
  # the shell completions, loaded by real shells
  bash zsh
  # reference tools for the benchmarks
  mpg123 lame ffmpeg time
  # the cost benchmark: a private sound server, a notification area, profiling,
  # and the X headers its map timer is built with; checking what is installed
  # and packaged: desktop entry, AppStream, man pages, lintian
  pulseaudio pulseaudio-utils linux-perf strace libxcb1-dev
  desktop-file-utils appstream man-db lintian fakeroot
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [run|package|test]" >&2; exit 2 ;;
esac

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
