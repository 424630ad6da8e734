#!/usr/bin/env bash
# Sets up this machine, then builds and runs every test twice: a normal build,
# and a build with AddressSanitizer and UndefinedBehaviorSanitizer. Then the
# reliability runs: the stress test in the sanitized build, the fuzz targets
# (scripts/fuzz.sh, about a minute each), and the engine and encoder tests
# under ThreadSanitizer. Last, the Debian package is built and checked.
#
#   scripts/test.sh            everything (what CI runs)
#   scripts/test.sh --quick    the default build and its tests only, a few minutes
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

bash scripts/setup.sh test
# Compiled objects are cached across builds and checkouts of this repository.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
presets=(default asan)
! $quick || presets=(default)
for preset in "${presets[@]}"; do
  echo "=== ${preset} build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" --label-exclude stress
done
$quick && exit 0

echo "=== stress run (asan build) ==="
ctest --preset asan --label-regex stress --verbose

echo "=== fuzzing ==="
bash scripts/fuzz.sh

echo "=== ThreadSanitizer build ==="
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan

echo "=== Debian package ==="
bash scripts/package.sh
bash scripts/check-package.sh
