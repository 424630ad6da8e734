#!/usr/bin/env bash
# Benchmarks one long MP3 decoded on all cores by mp3vantor32-cli, side by side
# with mpg123 -w on the same file in the same run, and prints the ratio and
# whether the outputs are identical.
#
#   bench/bench_parallel_decode.sh [BUILD_DIR] [mpeg1|mpeg2|damaged]
#
# BUILD_DIR defaults to build/default. mpeg1 (the default) is 44.1 kHz stereo
# at 192 kbit/s; mpeg2 is 22.05 kHz stereo at 64 kbit/s, whose frames are half
# as long and much smaller; damaged is mpeg1 with a few bytes of junk between
# two frames about every 30 s, which libmpg123 passes over.
#
# Needs sox, lame, mpg123, cmp and GNU time (/usr/bin/time); builds nothing.
# The WAV files are written to /dev/shm when there is one, so that the disk
# does not set the pace.
#
# Goal: a 10-minute MP3 (MPEG-1, 44.1 kHz stereo, 192 kbit/s) decoded with the
# default threads in <= 0.55 x the wall time of mpg123 -w on two cores (best
# of 3 each), the WAV byte for byte mpg123's and --threads 1's.
set -euo pipefail

build_dir=${1:-build/default}
kind=${2:-mpeg1}
case $kind in
    mpeg1) rate=44100 kbps=192 ;;
    mpeg2) rate=22050 kbps=64 ;;
    damaged) rate=44100 kbps=192 ;;
    *) echo "bench_parallel_decode: the format is mpeg1, mpeg2 or damaged, not $kind" >&2; exit 2 ;;
esac
cli="$build_dir/cli/mp3vantor32-cli"
if [[ ! -x $cli ]]; then
    echo "bench_parallel_decode: $cli not found; build first (cmake --build --preset default)" >&2
    exit 2
fi
for tool in sox lame mpg123 cmp grep awk dd /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench_parallel_decode: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_parallel_decode.XXXXXX")
out_base=/dev/shm
[[ -d $out_base && -w $out_base ]] || out_base=$work
out=$(mktemp -d "$out_base/bench_parallel_decode_out.XXXXXX")
trap 'rm -rf "$work" "$out"' EXIT
calc() { awk "BEGIN { print ($1) }"; }

# best_of_3 CMD...: "wall cpu peak_kB" of the run with the shortest wall time.
# On a busy machine the wall times say little; the CPU times still compare
# the work done.
best_of_3() {
    local best="" best_cpu="" best_rss=""
    for _ in 1 2 3; do
        /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
        local t u s m
        read -r t u s m < "$work/time.txt"
        if [[ -z $best ]] || (( $(calc "$t < $best") )); then
            best=$t; best_cpu=$(calc "$u + $s"); best_rss=$m
        fi
    done
    echo "$best $best_cpu $best_rss"
}

echo "Making the input (a 10-minute music-like MP3, $rate Hz at $kbps kbit/s)..." >&2
sox -n -r "$rate" -b 16 -c 2 "$work/long.wav" \
    synth 600 sine 220 sine 110/1760 pinknoise remix 1,3v0.2 2,3v0.2 tremolo 3 60 vol 0.6
lame --quiet --resample "$(calc "$rate / 1000")" -b "$kbps" "$work/long.wav" "$work/long.mp3"
rm "$work/long.wav"
splices=0
if [[ $kind == damaged ]]; then
    # A frame starts where a header (MPEG-1 layer III, no checksum, 192 kbit/s,
    # 44.1 kHz) has the next one 626 or 627 bytes on: the first such after
    # every 30 s of bytes gets 5 bytes of junk before it.
    every=$(( kbps * 1000 / 8 * 30 ))
    cuts=$(LC_ALL=C grep -obUaP '\xff\xfb[\xb0-\xb3]' "$work/long.mp3" | cut -d: -f1 |
        awk -v every="$every" 'BEGIN { target = every }
            NR > 1 && ($1 - prev == 626 || $1 - prev == 627) && prev >= target { print prev; target += every }
            { prev = $1 }')
    last=0
    {
        for at in $cuts; do
            dd if="$work/long.mp3" bs=1M iflag=skip_bytes,count_bytes skip="$last" count=$(( at - last )) status=none
            printf '\x12\x34\x56\x78\x9a'
            last=$at
            splices=$(( splices + 1 ))
        done
        tail -c +$(( last + 1 )) "$work/long.mp3"
    } > "$work/damaged.mp3"
    mv "$work/damaged.mp3" "$work/long.mp3"
    echo "Spliced junk in at $splices places." >&2
fi

echo "Decoding: mpg123 -w, then --threads 1, then the default threads (best of 3 each)..." >&2
read -r t_mpg123 c_mpg123 m_mpg123 < <(best_of_3 mpg123 -q -w "$out/mpg123.wav" "$work/long.mp3")
read -r t_one c_one m_one < <(best_of_3 "$cli" -q decode --threads 1 "$work/long.mp3" "$out/one.wav")
read -r t_all c_all m_all < <(best_of_3 "$cli" -q decode "$work/long.mp3" "$out/all.wav")

same() { cmp -s "$1" "$2" && echo identical || echo DIFFERENT; }
ratio=$(calc "$t_all / $t_mpg123")
cat <<REPORT
load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; WAVs in $out_base
a 10-minute MP3 ($kind$( (( splices > 0 )) && echo ", junk at $splices places")) to WAV              wall       cpu        peak memory
  mpg123 -w                                ${t_mpg123} s   ${c_mpg123} s   ${m_mpg123} kB
  mp3vantor32-cli decode --threads 1       ${t_one} s   ${c_one} s   ${m_one} kB
  mp3vantor32-cli decode (default)         ${t_all} s   ${c_all} s   ${m_all} kB   ratio $(printf '%.2f' "$ratio") (goal <= 0.55 on 2 cores)
  default vs mpg123 -w: $(same "$out/mpg123.wav" "$out/all.wav"); default vs --threads 1: $(same "$out/one.wav" "$out/all.wav")
REPORT
