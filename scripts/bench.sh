#!/usr/bin/env bash
# The benchmark command: builds the benchmarks in Release (build-bench/), runs
# every case next to its raw-gRPC baseline against tarnwick-testserver on
# loopback (one fresh server per benchmark program), writes bench/RESULTS.md
# and prints the ratios.
#
#   scripts/bench.sh                   build, run (5 repetitions), report
#   scripts/bench.sh --repetitions=N   N repetitions per case (medians)
#   scripts/bench.sh --no-build        reuse the binaries in BUILD_DIR
#   scripts/bench.sh --with-large-files
#                                      also run bench_file_transfer (64 MiB
#                                      and 1 GiB transfers with their peak
#                                      resident memory, each 1 GiB case in a
#                                      fresh process; reported, not paired)
#   scripts/bench.sh --without-former  skip the comparison with the former
#                                      library (below)
#   scripts/bench.sh --programs=A,B    run only the named programs of the
#                                      list below (e.g.
#                                      bench_vs_async_server) and report
#                                      them with what the last run left of
#                                      the others in BUILD_DIR/bench-results
#
# The transfer cases of bench_vs_async_server and bench_parallel_transfers
# write their files to a tmpfs (/dev/shm, or TARNWICK_BENCH_TMPFS), so that
# the disk does not hide the client.
#
# BUILD_DIR (default build-bench) chooses the build directory. The raw JSON
# of every program is kept in BUILD_DIR/bench-results/.
#
# The upload with the server advertising 4096 is compared with the library
# as it was before uploads were coalesced (FORMER_COMMIT, default 356e6f8):
# that commit's tree is extracted from git into BUILD_DIR/former-source, its
# library built with bench/former/ into BUILD_DIR/former, and the same
# program (bench/upload_vs_former.cc) built against both runs by turns,
# three rounds of the given repetitions each.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac

repetitions=5
build=1
large_files=0
former=1
FORMER_COMMIT=${FORMER_COMMIT:-356e6f8}
FORMER_BUILD_DIR=$BUILD_DIR/former
only=""
for arg in "$@"; do
  case "$arg" in
    --repetitions=*) repetitions=${arg#--repetitions=} ;;
    --no-build) build=0 ;;
    --with-large-files) large_files=1 ;;
    --without-former) former=0 ;;
    --programs=*) only=${arg#--programs=} ;;
    -h|--help) sed -n '2,34p' "$0"; exit 0 ;;
    *) echo "bench.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

# Each entry: program, whether it needs a server.
programs=(
  "bench_transaction_latency server"
  "bench_insert_many server"
  "bench_select_table server"
  "bench_transfer_vs_raw server"
  "bench_arena_retention server"
  "bench_memory_retention none"
  "bench_load_time none"
  "bench_vs_async_server none"
  "bench_logging_rejected none"
  "bench_parallel_transfers none"
)
# bench_file_transfer (--with-large-files) runs apart, below.
if [ -n "$only" ]; then
  chosen=()
  for entry in "${programs[@]}"; do
    case ",$only," in *",${entry%% *},"*) chosen+=("$entry") ;; esac
  done
  if [ "${#chosen[@]}" = 0 ]; then
    echo "bench.sh: none of $only is a benchmark program of this script" >&2
    exit 2
  fi
  programs=("${chosen[@]}")
fi

if [ "$build" = 1 ]; then
  scripts/install-deps.sh
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_BENCHMARKS=ON \
    -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_EXAMPLES=OFF
  targets=(tarnwick-testserver)
  for entry in "${programs[@]}"; do
    targets+=("${entry%% *}")
  done
  if [ "$large_files" = 1 ]; then
    targets+=(bench_file_transfer)
  fi
  if [ "$former" = 1 ]; then
    targets+=(bench_upload_vs_former)
  fi
  cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${targets[@]}"
  if [ "$former" = 1 ]; then
    rm -rf "$BUILD_DIR/former-source"
    mkdir -p "$BUILD_DIR/former-source"
    git -C "$ROOT" archive --format=tar "$FORMER_COMMIT" | tar -x -C "$BUILD_DIR/former-source"
    cmake -S "$ROOT/bench/former" -B "$FORMER_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
      -DTARNWICK_FORMER_SOURCE="$BUILD_DIR/former-source"
    cmake --build "$FORMER_BUILD_DIR" -j"$(nproc)" --target bench_upload_former
  fi
fi

RESULTS_DIR=$BUILD_DIR/bench-results
if [ -z "$only" ]; then
  rm -rf "$RESULTS_DIR"
fi
mkdir -p "$RESULTS_DIR"

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT

# Starts a fresh tarnwick-testserver on an ephemeral loopback port and
# exports its address as TARNWICK_BENCH_SERVER.
start_server() {
  local log=$RESULTS_DIR/$1.server.log
  "$BUILD_DIR/testserver/tarnwick-testserver" --port 0 >"$log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    if grep -q "listening on" "$log"; then
      TARNWICK_BENCH_SERVER=$(sed -n 's/.*listening on \([0-9.]*:[0-9]*\).*/\1/p' "$log" | head -1)
      export TARNWICK_BENCH_SERVER
      return 0
    fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "bench.sh: tarnwick-testserver did not start:" >&2
  cat "$log" >&2
  exit 1
}

for entry in "${programs[@]}"; do
  program=${entry%% *}
  needs=${entry##* }
  binary=$BUILD_DIR/bench/$program
  if [ ! -x "$binary" ]; then
    echo "bench.sh: missing $binary (run without --no-build)" >&2
    exit 1
  fi
  rm -f "$RESULTS_DIR/$program.json" "$RESULTS_DIR/$program.server.log"
  unset TARNWICK_BENCH_SERVER
  if [ "$needs" = server ]; then
    start_server "$program"
  fi
  echo "=== bench.sh: $program"
  # The library's own log output stays out of the figures: no client
  # configuration file of the caller's takes part. The repetitions of the
  # library and baseline cases run interleaved in random order, so that a
  # change of the machine's load touches both alike.
  env -u TARNWICK_CLIENT_CONFIGURATION HOME="$RESULTS_DIR" "$binary" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$RESULTS_DIR/$program.json" \
    --benchmark_out_format=json
  stop_server
done

# Large transfers: the 64 MiB cases in one process, each 1 GiB case in a
# fresh process of its own, so that its peak resident set is not raised by
# what earlier cases left in the heap.
if [ "$large_files" = 1 ]; then
  binary=$BUILD_DIR/bench/bench_file_transfer
  rm -f "$RESULTS_DIR"/bench_file_transfer.*.json
  for filter in bytes:67108864/ Upload/bytes:1073741824/chunk:4096/ \
      Upload/bytes:1073741824/chunk:65536/ Download/bytes:1073741824/chunk:4096/ \
      Download/bytes:1073741824/chunk:65536/; do
    echo "=== bench.sh: bench_file_transfer $filter"
    env -u TARNWICK_CLIENT_CONFIGURATION HOME="$RESULTS_DIR" "$binary" \
      --benchmark_filter="$filter" \
      --benchmark_repetitions="$repetitions" \
      --benchmark_report_aggregates_only=true \
      --benchmark_out="$RESULTS_DIR/bench_file_transfer.${filter//[:\/]/_}.json" \
      --benchmark_out_format=json
  done
fi

# The former library's upload, by turns with this library's (the report
# takes the median over all rounds).
if [ "$former" = 1 ]; then
  if [ ! -x "$FORMER_BUILD_DIR/bench_upload_former" ]; then
    echo "bench.sh: missing $FORMER_BUILD_DIR/bench_upload_former (run without --no-build," \
      "or with --without-former)" >&2
    exit 1
  fi
  rm -f "$RESULTS_DIR"/bench_upload_vs_former.*.json "$RESULTS_DIR"/bench_upload_former.*.json
  for round in 1 2 3; do
    for binary in "$BUILD_DIR/bench/bench_upload_vs_former" "$FORMER_BUILD_DIR/bench_upload_former"; do
      echo "=== bench.sh: $(basename "$binary"), round $round"
      env -u TARNWICK_CLIENT_CONFIGURATION HOME="$RESULTS_DIR" "$binary" \
        --benchmark_repetitions="$repetitions" \
        --benchmark_report_aggregates_only=true \
        --benchmark_out="$RESULTS_DIR/$(basename "$binary").$round.json" \
        --benchmark_out_format=json
    done
  done
fi

python3 scripts/bench_report.py --output bench/RESULTS.md "$RESULTS_DIR"/*.json
echo "=== bench.sh: wrote bench/RESULTS.md"
