#!/usr/bin/env bash
# What the player costs at rest and at play, side by side with references in
# the same run, and the ratios:
#
#   bench/bench_cost.sh [BUILD_DIR] [SECONDS]     (default: build/default, 20 s)
#
# Rows (CPU as a share of one core over SECONDS, the X server's share apart):
#   idle, marquee scrolling      our player, no track      | the bare Qt window idle;
#                                and two marquees of the same size and pace: a plain
#                                Qt widget (bare_window --scroll) and the X11 floor
#                                (scroll_floor: server-side shift, one column sent)
#   playing, window shown        a 10-minute 128 kbit/s MP3 | mpg123 -o pulse playing it
#   playing, window in the tray  the same, minimised        | mpg123 -o pulse
#   start to window mapped       median of 5 starts         | the bare Qt window
#   resident memory 3 s after start                         | the bare Qt window
#   companion, 5-second decode   wall (best of 5), peak RSS | mpg123 -w
#
# Everything runs on a private Xvfb, with trayer as the notification area and a
# private PulseAudio daemon with a null sink as the sound device (SDL's dummy
# driver when pulseaudio is missing; the report says which). The bare Qt
# window (one fixed-size label, the player's size) and the map timer are
# built by the script from bench/bare_window.cpp and bench/mapwait.c.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build=$(realpath "${1:-$root/build/default}")
seconds=${2:-20}
player="$build/src/mp3vantor32"
cli="$build/cli/mp3vantor32-cli"
for f in "$player" "$cli"; do
    [[ -x $f ]] || { echo "bench_cost: $f not found; build first" >&2; exit 2; }
done
for tool in Xvfb xdotool sox lame mpg123 /usr/bin/time cc c++ pkg-config; do
    command -v "$tool" >/dev/null || { echo "bench_cost: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_cost.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

calc() { awk "BEGIN { print ($1) }"; }
mb() { printf '%.1f' "$(calc "$1 / 1024")"; }
verdict() { if (( $(calc "$1") )); then echo "met"; else echo "MISSED"; fi; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# ---- tools and input -------------------------------------------------------
echo "Building the bare Qt window and the map timer..." >&2
c++ -O2 -fPIC -std=c++17 -o "$work/bare" "$root/bench/bare_window.cpp" $(pkg-config --cflags --libs Qt6Widgets)
cc -O2 -o "$work/mapwait" "$root/bench/mapwait.c" $(pkg-config --cflags --libs xcb)
cc -O2 -o "$work/scroll_floor" "$root/bench/scroll_floor.c" $(pkg-config --cflags --libs xcb)

echo "Making the input (a 10-minute 128 kbit/s track, a 5-second one)..." >&2
sox -n -r 44100 -b 16 -c 2 "$work/long.wav" synth 600 sine 220 sine 330 vol 0.5
lame --quiet -b 128 "$work/long.wav" "$work/track.mp3"
sox -n -r 44100 -b 16 -c 2 "$work/short.wav" synth 5 sine 440 sine 660 vol 0.5
lame --quiet -b 128 "$work/short.wav" "$work/short.mp3"
rm -f "$work/long.wav" "$work/short.wav"

# ---- display, notification area, sound ------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 2>/dev/null &
xpid=$!; pids+=("$xpid")
exec 3>&-
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export XDG_RUNTIME_DIR="$work/run" HOME="$work"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

tray="none"
if command -v trayer >/dev/null; then
    trayer --edge top --align right --widthtype pixel --width 40 --height 20 >/dev/null 2>&1 &
    pids+=("$!"); tray="trayer"
fi

sound="SDL dummy driver (no sound server; mpg123 -o dummy as the reference)"
export SDL_AUDIODRIVER=dummy
mpg_out=dummy
if command -v pulseaudio >/dev/null; then
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr \
        -L "module-null-sink sink_name=bench" \
        -L "module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1" 2>"$work/pulse.log" &
    pids+=("$!")
    export PULSE_SERVER="unix:$work/pulse.sock"
    for _ in $(seq 50); do [[ -S $work/pulse.sock ]] && break; sleep 0.1; done
    if [[ -S $work/pulse.sock ]]; then
        sound="a private PulseAudio daemon with a null sink"
        export SDL_AUDIODRIVER=pulseaudio
        mpg_out=pulse
    fi
fi

# cpu PID...: the share of one core each PID used over $seconds, in percent.
cpu() {
    local before=() after=() i
    for p in "$@"; do before+=("$(ticks "$p")"); done
    sleep "$seconds"
    for p in "$@"; do after+=("$(ticks "$p")"); done
    for i in "${!before[@]}"; do
        printf '%.2f ' "$(calc "100 * (${after[$i]} - ${before[$i]}) / $hz / $seconds")"
    done
    echo
}

# start PROGRAM: starts it, waits for its window; prints "milliseconds pid".
start() { "$work/mapwait" "$@" 2>/dev/null; }

# ---- start-up and memory ---------------------------------------------------
echo "Start to window mapped, 5 starts each; memory 3 s after start..." >&2
declare -A map rss
for prog in bare player; do
    bin="$work/bare"; [[ $prog == player ]] && bin=$player
    times=()
    for i in 1 2 3 4 5; do
        read -r ms pid < <(start "$bin")
        times+=("$ms")
        if [[ $i == 1 ]]; then
            sleep 3
            rss[$prog]=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
        fi
        kill "$pid"; wait "$pid" 2>/dev/null || true
        sleep 0.3
    done
    map[$prog]=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
done

# ---- idle ------------------------------------------------------------------
echo "Idle, ${seconds} s each..." >&2
read -r _ bpid < <(start "$work/bare"); sleep 2
read -r bare_cpu bare_x < <(cpu "$bpid" "$xpid")
kill "$bpid"
read -r _ spid < <(start "$work/bare" --scroll); sleep 2
read -r qtscroll_cpu qtscroll_x < <(cpu "$spid" "$xpid")
kill "$spid"
read -r _ fpid < <(start "$work/scroll_floor"); sleep 2
read -r floor_cpu floor_x < <(cpu "$fpid" "$xpid")
kill "$fpid"
read -r _ ppid < <(start "$player"); pids+=("$ppid"); sleep 2
read -r idle_cpu idle_x < <(cpu "$ppid" "$xpid")

# ---- playing ---------------------------------------------------------------
echo "Playing, window shown and in the tray, ${seconds} s each..." >&2
win=$(xdotool search --onlyvisible --name "^MP3 Vantor32 1.231$" | head -n1)
"$root/scripts/play_track_x11.sh" "$win" "$work/track.mp3"
eval "$(xdotool getwindowgeometry --shell "$win")"
wx=$X; wy=$Y
sleep 2
read -r play_cpu play_x < <(cpu "$ppid" "$xpid")
xdotool mousemove $((wx + 282)) $((wy + 8)) click 1        # minimise to the tray
sleep 2
hidden=no
xdotool search --onlyvisible --name "^MP3 Vantor32 1.231$" >/dev/null || hidden=yes
read -r tray_cpu tray_x < <(cpu "$ppid" "$xpid")
kill "$ppid"

mpg123 -q -o "$mpg_out" "$work/track.mp3" & mpid=$!; pids+=("$mpid")
sleep 2
read -r mpg_cpu < <(cpu "$mpid")
kill "$mpid"

# ---- companion ---------------------------------------------------------------
echo "Companion, 5-second decode (best of 5)..." >&2
best() {
    local best="" s e t
    for _ in 1 2 3 4 5; do
        s=$EPOCHREALTIME; "$@" >/dev/null 2>&1; e=$EPOCHREALTIME
        t=$(calc "($e - $s) * 1000")
        if [[ -z $best ]] || (( $(calc "$t < $best") )); then best=$t; fi
    done
    printf '%.1f' "$best"
}
peak() { /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null 2>&1; tail -n1 "$work/time.txt"; }
cli_ms=$(best "$cli" decode "$work/short.mp3" "$work/out.wav")
mpg_ms=$(best mpg123 -q -w "$work/out2.wav" "$work/short.mp3")
cli_kb=$(peak "$cli" decode "$work/short.mp3" "$work/out.wav")
mpg_kb=$(peak mpg123 -q -w "$work/out2.wav" "$work/short.mp3")
cli_libs=$(ldd "$cli" | wc -l)
cli_gui=$(ldd "$cli" | { grep -oE 'libQt6(Gui|Widgets|DBus)|libdbus-1' || true; } | sort -u | tr '\n' ' ')

# ---- report ------------------------------------------------------------------
idle_sum=$(calc "$idle_cpu + $idle_x")
play_sum=$(calc "$play_cpu + $play_x")
map_ratio=$(printf '%.2f' "$(calc "${map[player]} / ${map[bare]}")")
rss_extra=$(printf '%.1f' "$(calc "(${rss[player]} - ${rss[bare]}) / 1024")")
wall_ratio=$(printf '%.2f' "$(calc "$cli_ms / $mpg_ms")")
tray_note=""
[[ $hidden == yes ]] || tray_note="  (no notification area: the window stayed on screen, minimised)"

cat <<EOF

MP3 Vantor32 cost benchmark   ($(nproc) cores; Xvfb; notification area: $tray; sound: $sound)
CPU as a share of one core over ${seconds} s: the process, then the X server

| row | ours | reference in the same run | ratio | goal | |
|---|---|---|---|---|---|
| idle, marquee scrolling | ${idle_cpu} % + X ${idle_x} % | bare Qt window ${bare_cpu} % + X ${bare_x} % | - | <= 0.5 % player + X | $(verdict "$idle_sum <= 0.5") |
| playing, window shown | ${play_cpu} % + X ${play_x} % | mpg123 -o ${mpg_out} ${mpg_cpu} % | $(printf '%.2f' "$(calc "$play_sum / ($mpg_cpu > 0 ? $mpg_cpu : 0.01)")") | <= 1.0 % player + X | $(verdict "$play_sum <= 1.0") |
| playing, in the tray | ${tray_cpu} % + X ${tray_x} % | mpg123 -o ${mpg_out} ${mpg_cpu} % | $(printf '%.2f' "$(calc "$tray_cpu / ($mpg_cpu > 0 ? $mpg_cpu : 0.01)")") | <= 0.6 % | $(verdict "$tray_cpu <= 0.6") |
| start to window mapped (median of 5) | ${map[player]} ms | bare Qt window ${map[bare]} ms | ${map_ratio} | <= 1.3 x | $(verdict "$map_ratio <= 1.3") |
| resident memory 3 s after start | $(mb "${rss[player]}") MB | bare Qt window $(mb "${rss[bare]}") MB | +${rss_extra} MB | <= bare + 2.5 MB | $(verdict "$rss_extra <= 2.5") |
| companion, 5-second decode | ${cli_ms} ms, $(mb "$cli_kb") MB, ${cli_libs} libraries | mpg123 -w ${mpg_ms} ms, $(mb "$mpg_kb") MB | ${wall_ratio} | <= 2 x wall, <= 14 MB | $(verdict "$wall_ratio <= 2 && $cli_kb <= 14336") |
${tray_note}
the marquee's pace (89 x 17 px, one pixel every 20 ms) elsewhere, in the same run:
  a plain Qt widget repainting itself: ${qtscroll_cpu} % + X ${qtscroll_x} %
  the X11 floor (no toolkit, the server shifts the box, one column sent): ${floor_cpu} % + X ${floor_x} %
companion's GUI or D-Bus libraries: ${cli_gui:-none}
EOF
