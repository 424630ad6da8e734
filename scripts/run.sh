#!/usr/bin/env bash
# Sets up this machine with what building and running need, builds the player
# and the companion (build/default/cli/mp3vantor32-cli), and starts the player.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
# Compiled objects are cached across builds and checkouts of this repository.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build --preset default --target mp3vantor32 mp3vantor32-cli
exec ./build/default/src/mp3vantor32 "$@"
