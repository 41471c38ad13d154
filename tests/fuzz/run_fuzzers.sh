#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build of their own (the
# library and the C interface with -fsanitize=fuzzer-no-link,address,
# undefined; only the fuzz targets and what they need), then runs each target
# for a bounded time and number of executions, starting from its seed corpus
# in tests/fuzz/corpus/<target>/. New inputs go to a work corpus outside the
# source tree. Fails on the first crash or sanitizer report, printing the
# input that caused it (Base64) so that it can be replayed:
#   base64 -d > crash && <build>/tests/fuzz/fuzz_<target> crash
#
#   run_fuzzers.sh --source DIR --build DIR --work DIR --seconds N --runs N TARGET...
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir="" build_dir="" work_dir="" seconds=30 runs=1000000 targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --source) source_dir=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --work) work_dir=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ -z "$source_dir" ] || [ -z "$build_dir" ] || [ -z "$work_dir" ] || [ ${#targets[@]} -eq 0 ]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
for tool in clang clang++ cmake; do
  if ! command -v "$tool" > /dev/null; then
    echo "run_fuzzers: $tool not found (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

sanitizers="-fsanitize=address,undefined"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$build_dir" "$work_dir"
echo "run_fuzzers: configuring the clang build in $build_dir"
if ! cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTARNWICK_WERROR=OFF \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$sanitizers" "-DCMAKE_SHARED_LINKER_FLAGS=$sanitizers" \
    -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_BENCHMARKS=OFF -DTARNWICK_BUILD_EXAMPLES=OFF \
    > "$work_dir/configure.log" 2>&1; then
  cat "$work_dir/configure.log"
  exit 1
fi
build_targets=()
for target in "${targets[@]}"; do build_targets+=("fuzz_$target"); done
echo "run_fuzzers: building ${build_targets[*]}"
if ! cmake --build "$build_dir" -j "$(nproc)" --target "${build_targets[@]}" > "$work_dir/build.log" 2>&1; then
  tail -n 60 "$work_dir/build.log"
  exit 1
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for target in "${targets[@]}"; do
  seeds="$source_dir/tests/fuzz/corpus/$target"
  corpus="$work_dir/corpus/$target"
  run="$work_dir/run/$target"
  log="$work_dir/$target.log"
  mkdir -p "$corpus" "$run"
  dictionary=()
  if [ -f "$here/$target.dict" ]; then
    dictionary=(-dict="$here/$target.dict")
  fi
  # The target's working directory holds what it writes for itself.
  # Leaks are found by LeakSanitizer when the target exits (-detect_leaks=0
  # only turns off libFuzzer's check after every input, which would halve
  # the executions).
  if (cd "$run" && "$build_dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -runs="$runs" \
        -timeout=60 -rss_limit_mb=2048 -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$run/" \
        "${dictionary[@]}" "$corpus" "$seeds") > "$log" 2>&1; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    seconds_used=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    inputs=$(find "$corpus" -type f | wc -l)
    echo "run_fuzzers: $target: ${executions:-?} executions in ${seconds_used:-?} s, no finding" \
         "($(find "$seeds" -type f | wc -l) seeds, $inputs new corpus inputs)"
  else
    status=1
    echo "run_fuzzers: $target FAILED; the end of its output:"
    tail -n 80 "$log"
    for artifact in "$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-*; do
      if [ -f "$artifact" ]; then
        echo "run_fuzzers: input $(basename "$artifact") (Base64):"
        base64 -w 0 "$artifact"
        echo
      fi
    done
  fi
done
exit $status
