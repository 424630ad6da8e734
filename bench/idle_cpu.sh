#!/usr/bin/env bash
# CPU cost of the idle player with its marquee scrolling: the share of one core
# the process uses over a measured stretch under Xvfb, and its resident memory.
#   bench/idle_cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build/default}
seconds=${2:-20}
bin="$build/src/mp3vantor32"
[ -x "$bin" ] || { echo "no player at $bin" >&2; exit 2; }
SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  "$1" & pid=$!
  xdotool search --sync --onlyvisible --name "^MP3 Vantor32 1.231$" >/dev/null
  sleep 2
  ticks() { awk "{print \$14 + \$15}" /proc/$pid/stat; }
  hz=$(getconf CLK_TCK)
  t0=$(ticks); sleep "$2"; t1=$(ticks)
  rss=$(awk "/VmRSS/ {print \$2}" /proc/$pid/status)
  kill $pid
  awk -v d=$((t1 - t0)) -v hz=$hz -v s="$2" -v rss=$rss \
    "BEGIN { printf \"idle player: %.2f %% of one core over %d s, %.1f MB resident\n\", 100 * d / hz / s, s, rss / 1024 }"
' _ "$bin" "$seconds"
