#!/usr/bin/env bash
# tarnwick-cli's --json output and standard input in pipelines with jq, as a
# user writes them: jq builds the entities, tarnwick-cli reads them from
# standard input, and jq reads every answer.
#
#   json_with_jq.sh CLI TESTSERVER
set -euo pipefail

CLI=$1
SERVER=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-jq.XXXXXX")
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$SERVER" --port 0 >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
PORT=""
for _ in $(seq 1 300); do
  PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\).*$/\1/p' "$WORK/server.log")
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { cat "$WORK/server.log"; echo "the test server did not start"; exit 1; }

export TARNWICK_CLIENT_CONFIGURATION="$WORK/client.json"
jq -n --argjson port "$PORT" \
  '{connections: {local: {host: "127.0.0.1", port: $port, tls: false}}, logging: {level: "off"}}' \
  >"$TARNWICK_CLIENT_CONFIGURATION"

cli() { timeout 60 "$CLI" "$@"; }
expect() {  # expect DESCRIPTION JQ_FILTER < json
  if ! jq -e "$2" >/dev/null; then
    echo "FAILED: $1 ($2)"
    exit 1
  fi
  echo "ok: $1"
}

cli --json version | expect "the server's version as an object" \
  '.major == 0 and .minor == 9 and .version == "0.9.0+tarnwick-testserver"'
cli --json --version | expect "--version names library and server" \
  '.library.version == "0.3.0" and .server.build == "tarnwick-testserver"'

# A record type and three records, made by jq, inserted in one batch.
jq -n '{name: "JqThing", role: "RECORD_TYPE"}' | cli --json insert - >"$WORK/type.json"
expect "one id for one entity" 'length == 1 and (.[0].id | length > 0)' <"$WORK/type.json"
jq -n '[range(1; 4) | {name: "thing-\(.)", role: "RECORD", parents: [{name: "JqThing"}],
        properties: [{name: "size", importance: "OBLIGATORY",
                      value: {scalarValue: {integerValue: (. * 3 | tostring)}}}]}]' |
  cli --json insert - >"$WORK/records.json"
expect "three ids for a batch of three" 'length == 3' <"$WORK/records.json"

cli --json query "COUNT JqThing" | expect "a count as an object" '.count == 4'
cli --json query "SELECT name, size FROM JqThing" >"$WORK/table.json"
expect "SELECT rows as objects" 'length == 4 and .[0] == {name: "JqThing", size: null}' \
  <"$WORK/table.json"
expect "cells keep their JSON types" '[.[] | select(.size > 4) | .name] == ["thing-2", "thing-3"]' \
  <"$WORK/table.json"

# Read, change with jq, write back through standard input.
ID=$(jq -r '.[0].id' "$WORK/records.json")
cli --json retrieve "$ID" | jq '.[0] | .description = "changed by jq"' | cli update - >/dev/null
cli --json retrieve "$ID" | expect "the update arrived" '.[0].description == "changed by jq"'

# Several ids, one missing: the found ones still come, the exit status is 22.
set +e
cli --json retrieve "$ID" 999999 >"$WORK/partial.json" 2>"$WORK/partial.err"
status=$?
set -e
[ "$status" -eq 22 ] || { echo "FAILED: exit status $status for a missing id"; exit 1; }
expect "the found entity is printed" "length == 1 and .[0].id == \"$ID\"" <"$WORK/partial.json"
grep -q "entity 999999" "$WORK/partial.err" || { echo "FAILED: no line for the missing id"; exit 1; }
echo "ok: the missing id is reported on stderr"

# Everything that FIND returns, deleted by the ids that jq picks out.
cli --json query "FIND JqThing" | jq -r '.[].id' >"$WORK/ids.txt"
[ "$(wc -l <"$WORK/ids.txt")" -eq 4 ] || { echo "FAILED: FIND did not give 4 ids"; exit 1; }
# shellcheck disable=SC2046
cli --json delete $(cat "$WORK/ids.txt") | expect "deleted ids" 'length == 4'
cli --json query "COUNT JqThing" | expect "nothing left" '.count == 0'
echo "json_with_jq: all checks passed"
