#!/usr/bin/env bash
# Benchmarks mp3vantor32-cli as a Unix tool, side by side with lame and mpg123
# on the same input in the same run, and prints the ratios.
#
#   bench/bench_cli.sh [BUILD_DIR]     (default: build/default)
#
# Needs sox, lame, mpg123 and GNU time (/usr/bin/time); builds nothing.
#
# Goals:
# - batch: four 60-second WAVs encoded with --jobs 2 in <= 0.65 x the wall time
#   of lame run on them one after another (best of 3 each; two cores); peak
#   memory of a batch of 60-second files within 10 % of 10-second ones;
# - per call: a 5-second decode in <= 2 x the wall time of mpg123 -w (the mean
#   of 20 calls each, start-up included).
set -euo pipefail

build_dir=${1:-build/default}
cli="$build_dir/cli/mp3vantor32-cli"
if [[ ! -x $cli ]]; then
    echo "bench_cli: $cli not found; build first (cmake --build --preset default)" >&2
    exit 2
fi
for tool in sox lame mpg123 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench_cli: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
calc() { awk "BEGIN { print ($1) }"; }

# best_of_3 CMD...: the shortest wall time of three runs, in seconds, and the
# CPU time (user + system) of that run: "wall cpu". On a busy machine the wall
# times say little; the CPU times still compare the work done.
best_of_3() {
    local best="" best_cpu=""
    for _ in 1 2 3; do
        /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1
        local t u s
        read -r t u s < "$work/time.txt"
        if [[ -z $best ]] || (( $(calc "$t < $best") )); then best=$t; best_cpu=$(calc "$u + $s"); fi
    done
    echo "$best $best_cpu"
}

# peak_rss_kb CMD...: the peak resident memory of one run.
peak_rss_kb() {
    /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null 2>&1
    cat "$work/time.txt"
}

echo "Making the input (four 60-second music-like WAVs, four 10-second ones)..." >&2
mkdir -p "$work/in60" "$work/in10" "$work/out"
for i in 1 2 3 4; do
    sox -n -r 44100 -b 16 -c 2 "$work/in60/m$i.wav" \
        synth 60 sine $((200 + 20 * i)) sine 110/1760 pinknoise \
        remix 1,3v0.2 2,3v0.2 tremolo 3 60 vol 0.6
    sox "$work/in60/m$i.wav" "$work/in10/m$i.wav" trim 0 10
done

echo "Batch: lame one after another, then --jobs 2 (best of 3 each)..." >&2
lame_serial() { for f in "$work"/in60/*.wav; do lame --quiet -b 128 "$f" "$work/out/lame.mp3"; done; }
export -f lame_serial
export work
read -r t_lame c_lame < <(best_of_3 bash -c lame_serial)
read -r t_cli c_cli < <(best_of_3 "$cli" -q encode --jobs 2 --output-dir "$work/out" "$work"/in60/*.wav)
read -r t_cli1 c_cli1 < <(best_of_3 "$cli" -q encode --jobs 1 --output-dir "$work/out" "$work"/in60/*.wav)
rss60=$(peak_rss_kb "$cli" -q encode --jobs 2 --output-dir "$work/out" "$work"/in60/*.wav)
rss10=$(peak_rss_kb "$cli" -q encode --jobs 2 --output-dir "$work/out" "$work"/in10/*.wav)

echo "Per call: a 5-second decode, 20 calls each..." >&2
sox "$work/in60/m1.wav" "$work/five.wav" trim 0 5
lame --quiet -b 128 "$work/five.wav" "$work/five.mp3"
mpg123_calls() { for _ in $(seq 20); do mpg123 -q -w "$work/out/m.wav" "$work/five.mp3"; done; }
cli_calls() { for _ in $(seq 20); do "$cli" -q decode "$work/five.mp3" "$work/out/c.wav"; done; }
export -f mpg123_calls cli_calls
export cli
read -r t_mpg123 c_mpg123 < <(best_of_3 bash -c mpg123_calls)
read -r t_calls c_calls < <(best_of_3 bash -c cli_calls)

ratio_batch=$(calc "$t_cli / $t_lame")
ratio_call=$(calc "$t_calls / $t_mpg123")
cat <<REPORT
load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores
batch, four 60 s WAVs at 128 kbit/s        wall       cpu
  lame, one after another                  ${t_lame} s   ${c_lame} s
  mp3vantor32-cli --jobs 1                 ${t_cli1} s   ${c_cli1} s
  mp3vantor32-cli --jobs 2                 ${t_cli} s   ${c_cli} s   ratio $(printf '%.2f' "$ratio_batch") (goal <= 0.65)
  peak memory, 60 s vs 10 s files: ${rss60} kB vs ${rss10} kB
per call, a 5 s decode (20 calls)
  mpg123 -w                                ${t_mpg123} s   ${c_mpg123} s
  mp3vantor32-cli decode                   ${t_calls} s   ${c_calls} s   ratio $(printf '%.2f' "$ratio_call") (goal <= 2)
REPORT
