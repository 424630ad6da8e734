#!/usr/bin/env bash
# Loads TRACK into the player's main window WINDOW (an X window id) with the
# eject picture, the path typed into the file dialog, and presses Play.
#   scripts/play_track_x11.sh WINDOW TRACK      (DISPLAY names the X server)
set -euo pipefail
win=$1
track=$2
# A bare X server gives the keyboard to the window under the pointer.
# A point of the window, given in its logical pixels, on the screen.
scaled() { awk -v o="$1" -v s="${QT_SCALE_FACTOR:-1}" 'BEGIN { printf "%d", o * s }'; }
eval "$(xdotool getwindowgeometry --shell "$win")"
mainx=$X; mainy=$Y
xdotool mousemove $((mainx + $(scaled 174))) $((mainy + $(scaled 112))) click 1   # the eject picture
sleep 1
dialog=$(xdotool search --onlyvisible --name "." | grep -vx "$win" | tail -n1)
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 10))
xdotool type --delay 20 "$track"
xdotool key Return
sleep 1
xdotool mousemove $((mainx + $(scaled 32))) $((mainy + $(scaled 104))) click 1    # play
xdotool mousemove $((mainx + $(scaled 150))) $((mainy + $(scaled 150)))
