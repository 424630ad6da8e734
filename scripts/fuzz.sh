#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`: clang, libFuzzer, ASan and UBSan),
# replays the inputs that once broke them (fuzz/regressions/<target>/), then
# fuzzes each target for a bounded time on a copy of its committed seed corpus
# (fuzz/corpus/<target>/), so the committed corpus does not grow. A crash, a
# leak, a timeout or running out of memory fails the run; the input that did it
# is kept in build/fuzz/artifacts/.
#
#   scripts/fuzz.sh                  every target, 60 s each
#   VANTOR_FUZZ_SECONDS=300 scripts/fuzz.sh fuzz_engine_open
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${VANTOR_FUZZ_SECONDS:-60}"
targets=("$@")
((${#targets[@]})) || targets=(fuzz_engine_open fuzz_tagreader fuzz_encoder_wav)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/fuzz
artifacts="$PWD/build/fuzz/artifacts"
mkdir -p "$artifacts"
work="$(mktemp -d "${TMPDIR:-/tmp}/vantor-fuzz-run.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Freed memory stays with the allocator for reuse instead of going back to the
# system every few seconds and being faulted in again at once: a fuzz target
# allocates and frees the same sizes thousands of times a second. The
# quarantine, which finds use after free, is as large as ever.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=0:allocator_release_to_os_interval_ms=-1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy

status=0
for target in "${targets[@]}"; do
  log="$work/$target.log"
  regressions=(fuzz/regressions/"$target"/*)
  if [ -e "${regressions[0]}" ]; then
    if ! "$bin/$target" -timeout=10 -rss_limit_mb=2048 "${regressions[@]}" >"$log" 2>&1; then
      echo "=== $target: a regression input fails again ==="
      tail -n 80 "$log"
      status=1
      continue
    fi
  fi
  cp -r "fuzz/corpus/$target" "$work/$target"
  if "$bin/$target" "$work/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/$target-" -print_final_stats=1 >"$log" 2>&1; then
    runs="$(awk '/stat::number_of_executed_units/ {print $2}' "$log")"
    corpus="$(find "$work/$target" -type f | wc -l)"
    echo "$target: ${runs:-?} executions in ${seconds} s, corpus $(find "fuzz/corpus/$target" -type f | wc -l) -> $corpus inputs"
  else
    echo "=== $target FAILED (input kept in $artifacts) ==="
    tail -n 80 "$log"
    status=1
  fi
done
exit "$status"
