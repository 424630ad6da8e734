#!/usr/bin/env bash
# One file encoded on all cores, side by side with the lame command-line encoder.
#
#   bench/bench_parallel.sh [BUILD_DIR]      (default: build/default)
#
# Makes a 10-minute music-like WAV (44.1 kHz, 16-bit stereo), then, for
# constant 128 kbit/s and for VBR -V2 (and a 10-minute pink noise at 128
# kbit/s), encodes it with `lame` and with the
# companion (`encode`, its default threads, and --threads 1) and prints, each
# time the best wall time of 3 runs:
#   - the wall-time ratio ours/lame (goal with 2 cores or more: <= 0.55)
#   - the sizes (goal: ours within 0.5 % (CBR) / 1 % (VBR) of lame's)
#   - SNR against the input, decoded by mpg123 (gapless), for lame and ours
#     (goal: ours within 0.05 dB (CBR) / 0.1 dB (VBR) of lame's)
#   - the worst granule error around ours' joins against the file's worst
#     granule of the one-core encoding (goal: at most 3 dB above it)
#   - how the joins were made (the companion's --verbose line)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/default}"
cli="$build/cli/mp3vantor32-cli"
measure_error="$build/bench/vantor-granule-error"
for tool in "$cli" "$measure_error"; do
  [[ -x "$tool" ]] || { echo "no $tool: build the project first" >&2; exit 1; }
done
for tool in sox lame mpg123; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/bench_parallel.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Ten seconds of plucked notes over a bass, with a noise "hi-hat", repeated.
(
  cd "$work"
  sox -q -n -r 44100 -b 16 -c 2 notes.wav synth 10 pluck C4 pluck E4 pluck G3 remix 1v0.5,3v0.5 2v0.5,3v0.5 \
    tremolo 2 40
  sox -q -n -r 44100 -b 16 -c 2 bass.wav synth 10 sine A1 sine A2 tremolo 0.5 50 vol 0.5
  sox -q -n -r 44100 -b 16 -c 2 hats.wav synth 10 whitenoise vol 0.2 tremolo 6 95 highpass 5000
  sox -q -m notes.wav bass.wav hats.wav phrase.wav gain -n -3
  sox -q phrase.wav music.wav repeat 59
  # Ten minutes of pink noise, the same in both channels but for the dither:
  # a fresh encoder's reservoir stays fuller there than the stream's.
  sox -q -n -r 44100 -b 16 -c 2 noise.wav synth 600 pinknoise vol 0.5
)
out="$work/out.mp3"
cores=$(nproc)
# The segment length of our encoder (20 s of whole frames at 44.1 kHz) and the
# frames after a segment's start in which its join is made (a bridge's 40 at most).
segment=$((44100 * 20 / 1152))
overlap=40

wall() { # best wall time of 3 runs, in seconds
  local best="" start end t
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>"$work/stderr" || { echo "failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
    end=$(date +%s%N)
    t=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}
field() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
measure() { # mp3 -> prints the measures file
  mpg123 -q -w "$work/decoded.wav" "$1"
  command -v ffmpeg >/dev/null && { ffmpeg -v error -i "$1" -f null - 2>"$work/ffmpeg" || true; }
  [[ ! -s "$work/ffmpeg" ]] || { echo "ffmpeg reports errors in $1:" >&2; head -5 "$work/ffmpeg" >&2; }
  "$measure_error" "$wav" "$work/decoded.wav" "$segment" "$overlap" >"$work/measures"
}

echo "== one file on all cores (10-minute WAVs, $cores cores, best of 3) =="
echo "(load average before: $(cut -d' ' -f1-3 /proc/loadavg); wall time suffers when others use the cores)"
for setting in "CBR 128, music-like|music|-b 128|-b 128|0.005" "VBR -V2, music-like|music|-V2|-V 2|0.01" \
  "CBR 128, pink noise|noise|-b 128|-b 128|0.005"; do
  IFS='|' read -r label input lameopts ouropts sizegoal <<<"$setting"
  wav="$work/$input.wav"
  # shellcheck disable=SC2086 # the options are words
  tl=$(wall lame --silent --noreplaygain $lameopts "$wav" "$out")
  measure "$out"; cp "$work/measures" "$work/lame.measures"; sl=$(stat -c %s "$out")
  # shellcheck disable=SC2086
  t1=$(wall "$cli" encode -q --threads 1 $ouropts "$wav" "$out")
  measure "$out"; cp "$work/measures" "$work/one.measures"; s1=$(stat -c %s "$out")
  # shellcheck disable=SC2086
  tn=$(wall "$cli" encode -q $ouropts "$wav" "$out")
  # shellcheck disable=SC2086
  joins=$("$cli" encode -v $ouropts "$wav" "$out" 2>&1 | grep -o 'encoded in .*' || echo "on one core")
  measure "$out"; cp "$work/measures" "$work/many.measures"; sn=$(stat -c %s "$out")
  printf '%s\n' "$label"
  printf '  wall     lame %7.3f s   ours %7.3f s   ours --threads 1 %7.3f s   ours/lame %s (goal <= 0.55 on 2 cores)\n' \
    "$tl" "$tn" "$t1" "$(awk -v a="$tn" -v b="$tl" 'BEGIN { printf "%.3f", a / b }')"
  printf '  size     lame %d   ours %d   ours --threads 1 %d   ours/lame %s (goal within %s)\n' \
    "$sl" "$sn" "$s1" "$(awk -v a="$sn" -v b="$sl" 'BEGIN { printf "%.4f", a / b }')" "$sizegoal"
  printf '  SNR      lame %s dB   ours %s dB   ours --threads 1 %s dB\n' \
    "$(field snr_db "$work/lame.measures")" "$(field snr_db "$work/many.measures")" \
    "$(field snr_db "$work/one.measures")"
  printf '  granules 99.9th percentile: ours %s dB, one core %s dB (goal within 1 dB)\n' \
    "$(field granule_p999_db "$work/many.measures")" "$(field granule_p999_db "$work/one.measures")"
  printf '  joins    worst granule there %s dB; worst granule of the one-core file %s dB (goal <= +3 dB); %s\n' \
    "$(field join_worst_db "$work/many.measures")" "$(field granule_worst_db "$work/one.measures")" "$joins"
  printf '  samples  input %s, decoded ours %s\n' \
    "$(awk '$1 == "samples" { print $2 }' "$work/many.measures")" \
    "$(awk '$1 == "samples" { print $3 }' "$work/many.measures")"
done
