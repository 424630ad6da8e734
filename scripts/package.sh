#!/usr/bin/env bash
# Builds the Debian package of MP3 Vantor32 into dist/: a release build of the
# player and the companion in build/package, installed under /usr by CPack's
# DEB generator, its dependencies worked out by dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh package
cmake -S . -B build/package -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DVANTOR_BUILD_TESTS=OFF \
  -DVANTOR_BUILD_SKINGEN=OFF >/dev/null
cmake --build build/package
mkdir -p dist
(cd build/package && cpack -G DEB -B "$PWD/../../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls dist/*.deb
