#!/usr/bin/env bash
# Starts the player on a virtual X display and saves a picture of its window.
#   scripts/screenshot.sh [OUT.png] [TRACK.mp3]
# With a track, the script loads it with the eject picture (the path typed into
# the file dialog, Enter), presses Play and waits a moment before taking the
# picture. With QT_SCALE_FACTOR set (1.5, 2, ...) the window is shown and
# pictured at that scale.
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
  # A point of the window, given in its logical pixels, on the screen.
  scaled() { awk -v o="$1" -v s="${QT_SCALE_FACTOR:-1}" "BEGIN { printf \"%d\", o * s }"; }
  if [ -n "$3" ]; then
    # A bare X server gives the keyboard to the window under the pointer.
    eval "$(xdotool getwindowgeometry --shell "$win")"
    mainx=$X; mainy=$Y
    xdotool mousemove $((mainx + $(scaled 174))) $((mainy + $(scaled 112))) click 1
    sleep 0.6
    dialog=$(xdotool search --onlyvisible --name "." | grep -vx "$win" | tail -n1)
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 10))
    xdotool type --delay 20 "$3"
    xdotool key Return
    sleep 1
    xdotool mousemove $((mainx + $(scaled 32))) $((mainy + $(scaled 104))) click 1
    xdotool mousemove $((mainx + $(scaled 150))) $((mainy + $(scaled 150)))
    sleep 0.6
  fi
  import -window "$win" "$2"
' _ "$bin" "$out" "$track"
echo "saved $out"
