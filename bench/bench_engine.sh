#!/usr/bin/env bash
# Benchmarks the player engine through mp3vantor32-cli, side by side with the
# reference tools on the same input in the same run, and prints the ratios.
#
#   bench/bench_engine.sh [BUILD_DIR]     (default: build/default)
#
# Needs sox, lame, mpg123, ffmpeg and GNU time (/usr/bin/time); builds nothing.
# Makes its own music-like input: a 10-minute file, and a 60-minute one that is
# six copies of the 10-minute stream.
#
# Goals: decode <= 1.05 x mpg123 and <= 1.0 x ffmpeg (wall time, best of 3);
# peak memory of a 60-minute decode within 10 % of a 10-minute one; opening
# the 60-minute file < 100 ms; 30 s of playback to SDL's disk driver < 2 % of
# one core.
set -euo pipefail

build_dir=${1:-build/default}
cli="$build_dir/cli/mp3vantor32-cli"
if [[ ! -x $cli ]]; then
    echo "bench_engine: $cli not found; build first (cmake --build --preset default)" >&2
    exit 2
fi
for tool in sox lame mpg123 ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench_engine: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_engine.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- input -----------------------------------------------------------------
echo "Making the input (10 minutes of tones, a sweep, noise and tremolo)..." >&2
sox -n -r 44100 -b 16 -c 2 "$work/music.wav" \
    synth 600 sine 220 sine 110/1760 pinknoise sine 440 \
    remix 1,3v0.2,4v0.5 2,3v0.2,4v0.5 tremolo 3 60 vol 0.6
lame --quiet -V 2 "$work/music.wav" "$work/m10.mp3"
lame --quiet -V 2 -t "$work/music.wav" "$work/m10-raw.mp3" # no Xing header, for joining
rm -f "$work/music.wav"
for _ in 1 2 3 4 5 6; do cat "$work/m10-raw.mp3"; done > "$work/m60.mp3"
rm -f "$work/m10-raw.mp3"

# ---- functions -------------------------------------------------------------
# calc EXPR: arithmetic and comparisons on decimals (comparisons give 1 or 0).
calc() { awk "BEGIN { print ($1) }"; }

# best_of3 CMD...: the shortest wall time of three runs, in seconds.
best_of3() {
    local best="" start end elapsed
    for _ in 1 2 3; do
        rm -f "$work/out.wav"
        start=$EPOCHREALTIME
        "$@" >/dev/null 2>&1
        end=$EPOCHREALTIME
        elapsed=$(calc "$end - $start")
        if [[ -z $best ]] || (( $(calc "$elapsed < $best") )); then best=$elapsed; fi
    done
    printf '%.3f' "$best"
}

# peak_kb CMD...: peak resident memory of one run, in KiB.
peak_kb() {
    rm -f "$work/out.wav"
    /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null 2>&1
    tail -n 1 "$work/time.txt"
}

ratio() { printf '%.2f' "$(calc "$1 / $2")"; }
verdict() { if (( $(calc "$1") )); then echo "met"; else echo "MISSED"; fi; }

# ---- decode speed ----------------------------------------------------------
echo "Timing decodes of the 10-minute file (best of 3)..." >&2
ours=$(best_of3 "$cli" decode "$work/m10.mp3" "$work/out.wav")
mpg=$(best_of3 mpg123 -q -w "$work/out.wav" "$work/m10.mp3")
ff=$(best_of3 ffmpeg -nostdin -v error -y -i "$work/m10.mp3" "$work/out.wav")
r_mpg=$(ratio "$ours" "$mpg")
r_ff=$(ratio "$ours" "$ff")

# ---- memory ----------------------------------------------------------------
echo "Measuring peak memory of 10- and 60-minute decodes..." >&2
rss10=$(peak_kb "$cli" decode "$work/m10.mp3" "$work/out.wav")
rss60=$(peak_kb "$cli" decode "$work/m60.mp3" "$work/out.wav")
mpg_rss60=$(peak_kb mpg123 -q -w "$work/out.wav" "$work/m60.mp3")
r_rss=$(ratio "$rss60" "$rss10")
rm -f "$work/out.wav"

# ---- opening ---------------------------------------------------------------
echo "Opening the 60-minute file (best of 3)..." >&2
open_ms=""
for _ in 1 2 3; do
    # info's elapsedSeconds: the open (with its full scan) and the tag read.
    s=$("$cli" info "$work/m60.mp3" | sed -n 's/.*"elapsedSeconds":\([0-9.e+-]*\).*/\1/p')
    ms=$(printf "%.1f" "$(calc "$s * 1000")")
    if [[ -z $open_ms ]] || (( $(calc "$ms < $open_ms") )); then open_ms=$ms; fi
done
frames60=$("$cli" info "$work/m60.mp3" | sed -n 's/.*"frames":\([0-9]*\).*/\1/p')

# ---- playback CPU ----------------------------------------------------------
echo "Playing 30 s to SDL's disk driver..." >&2
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/played.raw" \
    /usr/bin/time -f '%U %S %e' -o "$work/time.txt" "$cli" play "$work/m10.mp3" --seconds 30 >/dev/null 2>&1
read -r play_user play_sys play_wall < <(tail -n 1 "$work/time.txt")
play_cpu=$(calc "$play_user + $play_sys")
play_pct=$(printf '%.2f' "$(calc "100 * $play_cpu / 30")")

# ---- report ----------------------------------------------------------------
cat <<EOF

MP3 Vantor32 engine benchmark   ($(nproc) cores, $(uname -m); input: lame -V 2, 44.1 kHz stereo)

decode, 10-minute file, wall time (best of 3)
  mp3vantor32-cli decode   ${ours} s
  mpg123 -q -w             ${mpg} s     ratio ${r_mpg}   goal <= 1.05   $(verdict "$r_mpg <= 1.05")
  ffmpeg -i ... out.wav    ${ff} s     ratio ${r_ff}   goal <= 1.00   $(verdict "$r_ff <= 1.0")

decode, peak resident memory
  10-minute file           ${rss10} KiB
  60-minute file           ${rss60} KiB   ratio ${r_rss}   goal within 10 %   $(verdict "$r_rss <= 1.10 && $r_rss >= 0.90")
  (mpg123, 60-minute       ${mpg_rss60} KiB)

open, 60-minute file ($frames60 frames, exact count by a full scan)
  OpenFile                 ${open_ms} ms   goal < 100 ms   $(verdict "$open_ms < 100")

playback, 30 s to SDL's disk driver (whole process, start-up included)
  CPU ${play_cpu} s over ${play_wall} s   = ${play_pct} % of one core   goal < 2 %   $(verdict "$play_pct < 2")
EOF
