#!/usr/bin/env bash
# The encoder side by side with the lame and ffmpeg command-line encoders.
#
#   bench/bench_encoder.sh [BUILD_DIR]      (default: build/default)
#
# Makes a 10-minute and a 60-minute music-like WAV (44.1 kHz, 16-bit stereo),
# then prints, each time the best wall time of 3 runs:
#   - 128 kbit/s: ours against `lame --silent -b 128` and `ffmpeg -c:a libmp3lame -b:a 128k`
#   - 32 kHz, 128 kbit/s: ours against `lame --resample 32` and `ffmpeg -ar 32000`
#   - peak resident memory of ours for the 10- and the 60-minute file
#   - the longest wait of a 5 ms timer on our UI thread while encoding
#   - how long destroying the encoder mid-encoding takes
# Goals: ours <= 1.05 x lame and <= 1.0 x ffmpeg; peak memory 60 min within 10 % of 10 min.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/default}"
driver="$build/bench/vantor-encode-bench"
[[ -x "$driver" ]] || { echo "no $driver: build the project first" >&2; exit 1; }
for tool in sox lame ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/bench_encoder.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A music-like phrase of 8 seconds: plucked chords over a bass line, with a
# tremolo noise "hi-hat" for high-frequency content, repeated to length.
phrase="$work/phrase.wav"
(
  cd "$work"
  i=0
  for chord in "C3 E4 G4" "A2 C4 E4" "F2 A3 C5" "G2 B3 D5"; do
    set -- $chord
    sox -q -n -r 44100 -b 16 -c 3 notes.wav synth 2 pluck "$1" pluck "$2" pluck "$3"
    sox -q notes.wav -c 2 "chord$i.wav" remix 1v0.6,2v0.4 2v0.4,3v0.6 fade 0 2 0.3
    i=$((i + 1))
  done
  sox -q chord0.wav chord1.wav chord2.wav chord3.wav tones.wav
  sox -q -n -r 44100 -c 2 -b 16 hats.wav synth 8 pinknoise tremolo 8 90 highpass 4000 vol 0.25
  sox -q -m tones.wav hats.wav "$phrase" gain -n -3
)
make_wav() { # minutes path
  sox -q "$phrase" "$2" repeat $(( $1 * 60 / 8 - 1 ))
}
wav10="$work/music10.wav"
wav60="$work/music60.wav"
make_wav 10 "$wav10"
make_wav 60 "$wav60"

# Runs a command; prints "wall_seconds peak_rss_kb cpu_seconds" (cpu: user + system).
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M %U %S" -o "$work/usage" "$@" >/dev/null 2>"$work/stderr" || {
    echo "failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  end=$(date +%s%N)
  awk -v ns=$((end - start)) '{ printf "%.3f %d %.2f\n", ns / 1e9, $1, $2 + $3 }' <(tail -1 "$work/usage")
}
# The best wall time and the best CPU time of three runs: "wall cpu".
best_of_3() {
  for _ in 1 2 3; do measure "$@"; done |
    awk 'NR == 1 || $1 < w { w = $1 } NR == 1 || $3 < c { c = $3 } END { printf "%.3f %.2f\n", w, c }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
compare() { # label ours lame ffmpeg, each "wall cpu"
  local ow oc lw lc fw fc
  read -r ow oc <<<"$2"; read -r lw lc <<<"$3"; read -r fw fc <<<"$4"
  printf '%-11s wall: ours %6.3f s  lame %6.3f s  ffmpeg %6.3f s   ours/lame %s (goal <= 1.05)  ours/ffmpeg %s (goal <= 1.0)\n' \
    "$1" "$ow" "$lw" "$fw" "$(ratio "$ow" "$lw")" "$(ratio "$ow" "$fw")"
  printf '%-11s cpu:  ours %6.2f s  lame %6.2f s  ffmpeg %6.2f s   ours/lame %s  ours/ffmpeg %s\n' \
    "" "$oc" "$lc" "$fc" "$(ratio "$oc" "$lc")" "$(ratio "$oc" "$fc")"
}

out="$work/out.mp3"
echo "== encoder benchmark (10-minute music-like WAV, $(nproc) cores, best of 3) =="
echo "(load average before: $(cut -d' ' -f1-3 /proc/loadavg); wall time suffers when others use the cores, CPU time less)"

compare "128 kbit/s" "$(best_of_3 "$driver" "$wav10" "$out" --bitrate 128000)" \
  "$(best_of_3 lame --silent -b 128 "$wav10" "$out")" \
  "$(best_of_3 ffmpeg -v error -y -i "$wav10" -c:a libmp3lame -b:a 128k "$out")"
compare "32 kHz" "$(best_of_3 "$driver" "$wav10" "$out" --rate 32000 --bitrate 128000)" \
  "$(best_of_3 lame --silent -b 128 --resample 32 "$wav10" "$out")" \
  "$(best_of_3 ffmpeg -v error -y -i "$wav10" -ar 32000 -c:a libmp3lame -b:a 128k "$out")"

read -r t10 rss10 _ < <(measure "$driver" "$wav10" "$out")
gap10=$(awk '/ui_max_gap_ms/ { print $2 }' "$work/stderr")
read -r t60 rss60 _ < <(measure "$driver" "$wav60" "$out")
gap60=$(awk '/ui_max_gap_ms/ { print $2 }' "$work/stderr")
printf 'peak RSS    10 min %d kB (%.1f s)  60 min %d kB (%.1f s)   60/10 %s (goal <= 1.10)\n' \
  "$rss10" "$t10" "$rss60" "$t60" "$(ratio "$rss60" "$rss10")"
printf 'UI thread   longest wait of a 5 ms timer while encoding: 10 min %s ms, 60 min %s ms (goal <= 50)\n' \
  "$gap10" "$gap60"

rm -f "$out"
cancel=$("$driver" --cancel-after 500 "$wav60" "$out")
printf 'cancel      destroying the encoder mid-encoding: %s (goal: < 100 ms, no file left)\n' "$cancel"
