#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh: the files a desktop needs
# are in it, it depends on run-time libraries only, and lintian finds no error.
# Usage: scripts/check-package.sh [PACKAGE.deb]   (default: the one in dist/)
set -euo pipefail
cd "$(dirname "$0")/.."
deb="${1:-$(ls dist/mp3vantor32_*.deb | head -n 1)}"
id=org.vantor32.Mp3Vantor32
status=0
problem() { echo "check-package: $*" >&2; status=1; }

contents="$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|')"
expected=(
  /usr/bin/mp3vantor32
  /usr/bin/mp3vantor32-cli
  "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/mp3vantor32/vantor_audio.so"
  "/usr/share/applications/$id.desktop"
  "/usr/share/metainfo/$id.metainfo.xml"
  "/usr/share/icons/hicolor/scalable/apps/$id.svg"
  /usr/share/man/man1/mp3vantor32.1.gz
  /usr/share/man/man1/mp3vantor32-cli.1.gz
  /usr/share/doc/mp3vantor32/copyright
)
for size in 16 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do
  grep -qxF "$file" <<<"$contents" || problem "$deb lacks $file"
done

fields="$(dpkg-deb --field "$deb" Package Section Maintainer Depends Recommends)"
echo "$fields"
grep -q '^Section: sound$' <<<"$fields" || problem "the section is not sound"
grep -q '^Maintainer: .\+<.\+@.\+>$' <<<"$fields" || problem "no maintainer line with an address"
depends="$(dpkg-deb --field "$deb" Depends)"
for library in libqt6widgets6 libmpg123-0 libmp3lame0 libtag1v5 libsndfile1 libsdl2-2.0-0 libsoxr0; do
  grep -q "\b$library\b" <<<"$depends" || problem "Depends lacks $library"
done
recommends="$(dpkg-deb --field "$deb" Recommends)"
for package in fonts-wine qt6-wayland; do
  grep -q "\b$package\b" <<<"$recommends" || problem "Recommends lacks $package"
done
if grep -qE -- '-dev\b|-dbg\b|\b(xvfb|lintian|sox|ffmpeg|mpg123|lame|clang)\b' <<<"$depends"; then
  problem "Depends names a build or test package: $depends"
fi

echo "=== lintian ==="
lintian_out="$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)"
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then
  problem "lintian reports errors"
fi
[ "$status" -eq 0 ] && echo "check-package: $deb is fine"
exit "$status"
