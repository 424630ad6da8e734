#!/usr/bin/env bash
# Time to the first byte through a real pipe, from the process's start, for a
# 10-minute file: our decode beside mpg123's, our encode beside lame's; with
# the time to the end of the output and the peak memory of each run.
#
#   bench/bench_first_byte.sh [BUILD_DIR]     (default: build/default)
#
# Needs sox, lame, mpg123 and a C compiler; builds bench/firstbyte.c into a
# temporary folder, nothing in the build.
#
# Goals: the first byte of a 10-minute decode into a pipe within 0.1 s, of an
# encode within 0.5 s (the median of 5 runs each); memory that does not grow
# with the length (the peak of a 10-minute run within 10 % of a 1-minute one).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build/default}
cli="$build_dir/cli/mp3vantor32-cli"
if [[ ! -x $cli ]]; then
    echo "bench_first_byte: $cli not found; build first (cmake --build --preset default)" >&2
    exit 2
fi
for tool in sox lame mpg123 cc; do
    command -v "$tool" >/dev/null || { echo "bench_first_byte: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_first_byte.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/firstbyte" "$root/bench/firstbyte.c"

echo "Making the input (a 10-minute and a 1-minute music-like WAV, and their MP3s)..." >&2
sox -n -r 44100 -b 16 -c 2 "$work/long.wav" \
    synth 600 sine 220 sine 110/1760 pinknoise remix 1,3v0.2 2,3v0.2 tremolo 3 60 vol 0.6
sox "$work/long.wav" "$work/short.wav" trim 0 60
lame --quiet -b 128 "$work/long.wav" "$work/long.mp3"
lame --quiet -b 128 "$work/short.wav" "$work/short.mp3"

# median_of_5 CMD...: "FIRST END RSS_KB", each the median of five runs.
median_of_5() {
    for _ in 1 2 3 4 5; do "$work/firstbyte" "$@"; done >"$work/runs.txt"
    local column
    for column in 1 2 3; do
        sort -g -k"$column","$column" "$work/runs.txt" | sed -n 3p | cut -d' ' -f"$column"
    done | paste -sd' '
}

printf '%-34s %10s %10s %10s\n' "10-minute file into a pipe" "first (s)" "end (s)" "peak KiB"
# row KEY LABEL CMD...: prints one row; sets KEY_first and KEY_rss.
row() {
    local key=$1 label=$2 first end rss
    shift 2
    read -r first end rss < <(median_of_5 "$@")
    printf '%-34s %10s %10s %10s\n' "$label" "$first" "$end" "$rss"
    printf -v "${key}_first" '%s' "$first"
    printf -v "${key}_rss" '%s' "$rss"
}
row decode "ours: decode IN.mp3 -" "$cli" -q decode "$work/long.mp3" -
row mpg123s "mpg123 -s IN.mp3" mpg123 -q -s "$work/long.mp3"
row mpg123w "mpg123 -w - IN.mp3" mpg123 -q -w - "$work/long.mp3"
row encode "ours: encode IN.wav -" "$cli" -q encode "$work/long.wav" -
row lame "lame IN.wav -" lame --quiet -b 128 "$work/long.wav" -
row lamestdin "lame - - <IN.wav" bash -c 'exec lame --quiet -b 128 - - <"$0"' "$work/long.wav"
row shortdecode "ours: decode, a 1-minute file" "$cli" -q decode "$work/short.mp3" -
row shortencode "ours: encode, a 1-minute file" "$cli" -q encode "$work/short.wav" -

verdict() { awk "BEGIN { exit !($1) }" && echo met || echo MISSED; }
echo
echo "decode: first byte $decode_first s (goal <= 0.1; mpg123 -s $mpg123s_first s): $(verdict "$decode_first <= 0.1")"
echo "encode: first byte $encode_first s (goal <= 0.5; lame $lame_first s): $(verdict "$encode_first <= 0.5")"
echo "decode: peak $decode_rss KiB for 10 minutes, $shortdecode_rss KiB for 1: $(verdict "$decode_rss <= 1.1 * $shortdecode_rss")"
echo "encode: peak $encode_rss KiB for 10 minutes, $shortencode_rss KiB for 1: $(verdict "$encode_rss <= 1.1 * $shortencode_rss")"
