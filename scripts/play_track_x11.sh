#!/usr/bin/env bash
# Loads TRACK into the player's main window WINDOW (an X window id) with the
# eject picture, the path typed into the file dialog, and presses Play.
#   scripts/play_track_x11.sh WINDOW TRACK      (DISPLAY names the X server)
set -euo pipefail
win=$1
track=$2
# A bare X server gives the keyboard to the window under the pointer.
eval "$(xdotool getwindowgeometry --shell "$win")"
mainx=$X; mainy=$Y
xdotool mousemove $((mainx + 174)) $((mainy + 112)) click 1   # the eject picture
sleep 1
dialog=$(xdotool search --onlyvisible --name "." | grep -vx "$win" | tail -n1)
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 10))
xdotool type --delay 20 "$track"
xdotool key Return
sleep 1
xdotool mousemove $((mainx + 32)) $((mainy + 104)) click 1    # play
xdotool mousemove $((mainx + 150)) $((mainy + 150))
