#!/usr/bin/env bash
# Sets up this machine, then builds and runs every test twice: a normal build,
# and a build with AddressSanitizer and UndefinedBehaviorSanitizer. Then the
# reliability runs: the stress test in the sanitized build, the fuzz targets
# (scripts/fuzz.sh, about a minute each), and the engine and encoder tests
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Compiled objects are cached across builds and checkouts of this repository.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
for preset in default asan; do
  echo "=== ${preset} build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" --label-exclude stress
done

echo "=== stress run (asan build) ==="
ctest --preset asan --label-regex stress --verbose

echo "=== fuzzing ==="
bash scripts/fuzz.sh

echo "=== ThreadSanitizer build ==="
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan
