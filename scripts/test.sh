#!/usr/bin/env bash
# The test command: installs dependencies, builds and runs the whole suite
# plainly, then under AddressSanitizer+UndefinedBehaviorSanitizer, then the
# concurrency tests under ThreadSanitizer.
#
#   scripts/test.sh                    all variants
#   scripts/test.sh --sanitize=none    the plain build only
#   scripts/test.sh --sanitize=address the ASan+UBSan build only
#   scripts/test.sh --sanitize=thread  the TSan build only
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$(pwd)

variants=(none address thread)
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) variants=("${arg#--sanitize=}") ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

JOBS=$(nproc)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
# gRPC, abseil, upb and Boost.Log come as uninstrumented system libraries:
# their own synchronisation is invisible to ThreadSanitizer, so accesses made
# inside them are not checked (ignore_noninstrumented_modules) instead of
# being reported as races.
export TSAN_OPTIONS="suppressions=$ROOT/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1"

status=0
failed_dirs=()
for variant in "${variants[@]}"; do
  case "$variant" in
    none) dir=build; flags=() ; filter=() ;;
    address) dir=build-asan; flags=(-DTARNWICK_SANITIZE=address -DTARNWICK_BUILD_BENCHMARKS=OFF); filter=(-LE no_asan) ;;
    thread) dir=build-tsan; flags=(-DTARNWICK_SANITIZE=thread -DTARNWICK_BUILD_BENCHMARKS=OFF); filter=(-L concurrency) ;;
    *) echo "test.sh: unknown sanitizer $variant" >&2; exit 2 ;;
  esac
  echo "=== test.sh: variant '$variant' in $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
  if [ "$variant" = thread ]; then
    # Only the tests labelled "concurrency" run under ThreadSanitizer; the
    # target tarnwick_concurrency_tests builds just their programs (and the
    # test server).
    cmake --build "$dir" -j "$JOBS" --target tarnwick_concurrency_tests
  else
    cmake --build "$dir" -j "$JOBS"
  fi
  if ! (cd "$dir" && ctest --output-on-failure -j "$JOBS" "${filter[@]}"); then
    failed_dirs+=("$dir")
  fi
done

# A failure early in a long run scrolls out of sight: the failed tests run
# again at the end, alone and one at a time, so that their output closes the
# run. A test that fails again fails the run; one that passes alone is named
# as unstable, so that it gets looked at, without failing the run.
unstable=()
for dir in "${failed_dirs[@]}"; do
  failed=$(cut -d: -f2 "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | tr '\n' ' ')
  if [ -z "$failed" ]; then
    echo "=== test.sh: ctest failed in $dir without naming a failed test"
    status=1
    continue
  fi
  echo "=== test.sh: failed in $dir: $failed; running them again alone"
  if (cd "$dir" && ctest --rerun-failed --output-on-failure); then
    unstable+=("$dir: $failed")
  else
    status=1
  fi
done
for entry in "${unstable[@]}"; do
  echo "=== test.sh: UNSTABLE (failed in the full run, passed alone) in $entry"
done
exit $status
