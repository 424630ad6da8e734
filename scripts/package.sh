#!/usr/bin/env bash
# Builds the Debian package of MP3 Vantor32 into dist/: a release build of the
# player and the companion in build/package, with Debian's hardening flags,
# installed under /usr by CPack's DEB generator, its dependencies worked out by
# dpkg-shlibdeps. scripts/check-package.sh checks the result.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh package
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B build/package -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DVANTOR_BUILD_TESTS=OFF \
  -DVANTOR_BUILD_SKINGEN=OFF >/dev/null
cmake --build build/package

mkdir -p dist
rm -f dist/mp3vantor32_*.deb
(cd build/package && cpack -G DEB -B "$PWD/../../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls dist/mp3vantor32_*.deb
