#!/usr/bin/env bash
# The path of one warm retrieve by id, measured: the library's
# pthread_mutex_lock calls on every thread (an LD_PRELOAD counter) and the
# library functions that run on the calling thread (callgrind), from
# building the transaction to reading its status and first entity.
#
#   scripts/retrieve_path.sh [BUILD_DIR]   (default build; needs the
#   targets bench_probe_retrieve, bench_mutex_count_shim, tarnwick-testserver)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
PROBE=$BUILD/bench/probes/bench_probe_retrieve
SHIM=$BUILD/bench/probes/libbench_mutex_count_shim.so
SERVER=$BUILD/testserver/tarnwick-testserver
WORK=$(mktemp -d)
trap 'kill "$SERVER_PID" 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT

"$SERVER" --port 0 >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do
  grep -q "listening on" "$WORK/server.out" 2>/dev/null && break
  sleep 0.1
done
PORT=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$WORK/server.out")

echo "== locks"
LD_PRELOAD=$SHIM "$PROBE" "$PORT"

echo "== library functions on the calling thread"
valgrind --tool=callgrind --separate-threads=yes --toggle-collect='tarnwick_probe_measured*' \
  --callgrind-out-file="$WORK/cg.out" "$PROBE" "$PORT" >/dev/null 2>"$WORK/valgrind.log"
# Thread 1 (file suffix -01) is the calling thread.
callgrind_annotate --inclusive=yes --threshold=100 "$WORK/cg.out-01" 2>/dev/null |
  python3 -c '
import re, sys
names = set()
for line in sys.stdin:
    # Entries of functions of the library itself (not inlined code).
    match = re.search(r":(.*) \[[^]]*libtarnwick\.so[^]]*\]$", line.strip())
    if match and match.group(1).startswith("tarnwick::") and "::logging::" not in match.group(1):
        names.add(match.group(1))
for name in sorted(names):
    print(name)
print("functions (without logging): %d" % len(names))
'
