#!/usr/bin/env bash
# Sets up this machine, builds MP3 Vantor32 and starts the player.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target mp3vantor32
exec ./build/default/src/mp3vantor32 "$@"
