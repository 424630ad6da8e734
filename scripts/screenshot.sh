#!/usr/bin/env bash
# Starts the player on a virtual X display and saves a picture of its window.
#   scripts/screenshot.sh [OUT.png] [TRACK.mp3]
# With a track, the script loads it through the file dialog (Space on the
# focused load button, the path typed into the dialog, Enter), presses Play and
# waits a moment before taking the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshot.png}")
track=${2:-}
[ -z "$track" ] || track=$(realpath "$track")
bin=build/default/src/mp3vantor32
[ -x "$bin" ] || { cmake --preset default >/dev/null; cmake --build --preset default --target mp3vantor32; }

export SDL_AUDIODRIVER=dummy
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -euo pipefail
  "$1" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  win=$(xdotool search --sync --onlyvisible --name "^MP3 Vantor32 1.231$" | head -n1)
  sleep 1
  if [ -n "$3" ]; then
    xdotool key --window "$win" space
    dialog=$(xdotool search --sync --onlyvisible --name "." | grep -v "^$win$" | tail -n1)
    sleep 1
    xdotool type --delay 20 "$3"
    xdotool key Return
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$win")"
    xdotool mousemove $((X + 32)) $((Y + 104)) click 1
    sleep 3
  fi
  import -window "$win" "$2"
' _ "$bin" "$out" "$track"
echo "saved $out"
