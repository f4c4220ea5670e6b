#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzz target for SECONDS (default 60)
# on a working copy of its seeds, in build-fuzz/fuzzing/<target>/.
#
#   tests/fuzz/run-fuzzers.sh [SECONDS] [TARGET...]
#
# Targets: values stubs server_connection client_connection (default all).
# FUZZ_JOBS=N runs N targets at once (default 1); FUZZ_KEEP_GOING=1 goes on
# after a finding (libFuzzer's fork mode), to collect every one in one run. An input that fails is
# left as crash-*, leak-*, timeout-* or oom-* in the target's directory;
# copy it to tests/fuzz/regressions/<target>/ so that ctest replays it.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(values stubs server_connection client_connection)

cd "$source_dir"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

symbolizer="$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)"
[ -z "$symbolizer" ] || export ASAN_SYMBOLIZER_PATH="$symbolizer"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"

run_one() {
  local target="$1"
  local work="$source_dir/build-fuzz/fuzzing/$target"
  mkdir -p "$work/corpus"
  cp -n "$source_dir/tests/fuzz/corpus/$target/"* "$work/corpus/"
  if [ -d "$source_dir/tests/fuzz/regressions/$target" ]; then
    find "$source_dir/tests/fuzz/regressions/$target" -type f ! -name README -exec cp -n {} "$work/corpus/" \;
  fi
  # No input is over 4 KiB and no sound allocation over 8 MiB: a larger one
  # comes from a size a peer claimed.
  local status=0
  touch "$work/started"
  local extra=()
  [ "${FUZZ_KEEP_GOING:-0}" = 0 ] || extra=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  (cd "$work" && "$source_dir/build-fuzz/tests/fuzz/${target}_fuzzer" corpus \
      -max_total_time="$seconds" -max_len=4096 -malloc_limit_mb=8 -rss_limit_mb=2048 -timeout=30 \
      -print_final_stats=1 -artifact_prefix="$work/" "${extra[@]}" >"$work/log" 2>&1) || status=$?
  local findings
  findings=$(find "$work" -maxdepth 1 -newer "$work/started" \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
      -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)
  [ "$findings" -eq 0 ] || status=1
  echo "$target: exit $status, $findings failing inputs, $(ls "$work/corpus" | wc -l) corpus inputs"
  grep -E "^stat::number_of_executed_units|^SUMMARY|ERROR:|fuzz finding|Test unit written" "$work/log" | head -6 |
    sed "s/^/  $target: /" || true
  return $status
}

jobs="${FUZZ_JOBS:-1}"
failed=0
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
