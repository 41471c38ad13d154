#!/usr/bin/env bash
# The demo: shows the library at work against a local test server.
#
#   scripts/demo.sh              install what is missing, build, run the walkthrough
#   scripts/demo.sh --no-build   run the walkthrough with the binaries already
#                                built in the build directory
#
# Environment: BUILD_DIR, the CMake build directory (default: build).
#
# Steps: installs missing packages (scripts/install-deps.sh) and builds the
# test server, tarnwick-cli and the examples; makes a throw-away CA and a
# server certificate with openssl; starts tarnwick-testserver on 127.0.0.1
# with TLS and a user name and password; writes a client configuration file
# into a temporary directory and points TARNWICK_CLIENT_CONFIGURATION at it;
# runs the C++, the C and the Python example and a few tarnwick-cli commands. The server
# is stopped and the temporary directory removed in every case, also when a
# step fails or the demo is interrupted.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
case "$BUILD_DIR" in
  /*) ;;
  *) BUILD_DIR="$ROOT/$BUILD_DIR" ;;
esac

build=1
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

step() { printf '\n=== demo: %s\n' "$*"; }

SERVER_PID=""
WORK=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    step "stopping the test server (pid $SERVER_PID)"
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  if [ -n "$WORK" ]; then
    rm -rf "$WORK"
  fi
  if [ "$status" -eq 0 ]; then
    step "finished: every step succeeded"
  else
    step "FAILED with exit status $status" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$build" -eq 1 ]; then
  step "installing missing dependencies (scripts/install-deps.sh)"
  scripts/install-deps.sh
  step "configuring and building in $BUILD_DIR"
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$BUILD_DIR" -j "$(nproc)" \
    --target tarnwick-testserver tarnwick-cli basic_usage basic_usage_c ctarnwick
fi

SERVER="$BUILD_DIR/testserver/tarnwick-testserver"
CLI="$BUILD_DIR/tools/tarnwick-cli"
EXAMPLE_CPP="$BUILD_DIR/examples/basic_usage"
EXAMPLE_C="$BUILD_DIR/examples/basic_usage_c"
LIBRARY_C="$BUILD_DIR/src/libctarnwick.so"
for program in "$SERVER" "$CLI" "$EXAMPLE_CPP" "$EXAMPLE_C" "$LIBRARY_C"; do
  if [ ! -x "$program" ]; then
    echo "demo.sh: $program is missing; build first (scripts/demo.sh without --no-build)" >&2
    exit 1
  fi
done

# Everything the demo writes lives here; readable by this user only, since
# the configuration file holds a password.
umask 077
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-demo.XXXXXX")

step "making a throw-away certificate authority and a server certificate for localhost"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=tarnwick demo CA" \
  -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null
printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
  "extendedKeyUsage=serverAuth" >"$WORK/server.ext"
openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" \
  -CAcreateserial -days 1 -extfile "$WORK/server.ext" -out "$WORK/server.pem" 2>/dev/null
echo "CA: $WORK/ca.pem, server certificate: $WORK/server.pem"

USER_NAME=demo
PASSWORD=$(openssl rand -hex 16)

step "starting tarnwick-testserver on 127.0.0.1 (TLS, user '$USER_NAME', a random password)"
"$SERVER" --port 0 --tls-cert "$WORK/server.pem" --tls-key "$WORK/server.key" \
  --user "$USER_NAME" --password "$PASSWORD" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
PORT=""
for _ in $(seq 1 300); do
  PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\).*$/\1/p' "$WORK/server.log" | head -n 1)
  if [ -n "$PORT" ]; then
    break
  fi
  if ! kill -0 "$SERVER_PID" 2>/dev/null; then
    cat "$WORK/server.log" >&2
    echo "demo.sh: the test server did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$PORT" ]; then
  cat "$WORK/server.log" >&2
  echo "demo.sh: the test server did not report its port within 30 seconds" >&2
  exit 1
fi
echo "listening on 127.0.0.1:$PORT (pid $SERVER_PID)"

step "writing the client configuration file"
export TARNWICK_CLIENT_CONFIGURATION="$WORK/tarnwick_client.json"
mkdir "$WORK/logs"
# The address rather than the name localhost: the certificate names both,
# and an address needs no name resolution.
write_configuration() {
  cat <<EOF
{
  "connections": {
    "default": "demo",
    "demo": {
      "host": "127.0.0.1",
      "port": $PORT,
      "tls": true,
      "server_certificate_path": "$WORK/ca.pem",
      "authentication": {
        "type": "plain",
        "username": "$USER_NAME",
        "password": "$1"
      }
    }
  },
  "logging": {
    "level": "info",
    "sinks": {
      "console": { "destination": "console", "level": "error" },
      "file": { "destination": "file", "directory": "$WORK/logs" }
    }
  }
}
EOF
}
write_configuration "$PASSWORD" >"$TARNWICK_CLIENT_CONFIGURATION"
echo "TARNWICK_CLIENT_CONFIGURATION=$TARNWICK_CLIENT_CONFIGURATION:"
write_configuration "********"

step "running the C++ example (examples/basic_usage.cc)"
mkdir "$WORK/cpp"
"$EXAMPLE_CPP" "$WORK/cpp"

step "running the C example (examples/basic_usage.c)"
mkdir "$WORK/c"
"$EXAMPLE_C" "$WORK/c"

step "running the Python example (examples/basic_usage.py, the package in python/)"
mkdir "$WORK/python"
# The package straight from the source tree, over this build's libctarnwick.
# A library built with AddressSanitizer needs the sanitizer's runtime loaded
# before the (uninstrumented) interpreter starts.
PRELOAD=""
ASAN_RUNTIME=$(ldd "$LIBRARY_C" 2>/dev/null | sed -n 's/^[[:space:]]*libasan\.so[^ ]* => \([^ ]*\).*$/\1/p')
if [ -n "$ASAN_RUNTIME" ]; then
  # With the C++ runtime, so that the sanitizer's interception of exception
  # throwing finds the real function when it starts.
  PRELOAD="$ASAN_RUNTIME libstdc++.so.6"
fi
PYTHONPATH="$ROOT/python${PYTHONPATH:+:$PYTHONPATH}" TARNWICK_LIBRARY="$LIBRARY_C" \
  LD_PRELOAD="$PRELOAD" ASAN_OPTIONS="${ASAN_RUNTIME:+detect_leaks=0}" \
  python3 "$ROOT/examples/basic_usage.py" "$WORK/python"

step "using tarnwick-cli"
# Shows a command line as typed (arguments with blanks in quotes).
show() {
  local line="\$ tarnwick-cli" argument
  for argument in "$@"; do
    case "$argument" in
      *" "*) line="$line \"$argument\"" ;;
      *) line="$line $argument" ;;
    esac
  done
  echo "$line"
}
cli() {
  show "$@"
  "$CLI" "$@"
}
cli version
cat >"$WORK/sample.json" <<'EOF'
{
  "name": "Sample",
  "description": "A record type inserted by tarnwick-cli",
  "role": "ENTITY_ROLE_RECORD_TYPE"
}
EOF
echo "(sample.json holds a record type in the wire JSON form)"
show insert "$WORK/sample.json"
SAMPLE_ID=$("$CLI" insert "$WORK/sample.json")
echo "$SAMPLE_ID"
cli retrieve "$SAMPLE_ID"
cli query "COUNT Sample"
cli query "SELECT name, description FROM Sample"
printf 'Some bytes for the file transfer of tarnwick-cli.\n' >"$WORK/notes.txt"
show upload "$WORK/notes.txt" /demo/notes.txt
FILE_ID=$("$CLI" upload "$WORK/notes.txt" /demo/notes.txt)
echo "$FILE_ID"
cli download "$FILE_ID" "$WORK/notes-downloaded.txt"
cmp "$WORK/notes.txt" "$WORK/notes-downloaded.txt"
echo "the downloaded file is identical to the uploaded one"
cli delete "$SAMPLE_ID" "$FILE_ID"
show retrieve "$SAMPLE_ID"
echo "(deleted: fails with the library's status code on stderr)"
set +e
"$CLI" retrieve "$SAMPLE_ID"
code=$?
set -e
echo "exit status $code"
if [ "$code" -ne 22 ]; then
  echo "demo.sh: expected exit status 22 for a deleted entity" >&2
  exit 1
fi

step "the library's log files (file sink at level info, one file per program run)"
shopt -s nullglob
log_files=("$WORK"/logs/*)
echo "${#log_files[@]} log files; the C++ example's:"
if [ "${#log_files[@]}" -gt 0 ]; then
  cat "${log_files[0]}"
fi
