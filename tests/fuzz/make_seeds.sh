#!/usr/bin/env bash
# Re-creates the binary seeds of the multi_transaction_response target in
# corpus/multi_transaction_response/ from their text form in
# seeds/multi_transaction_response/*.textproto (protoc --encode). Run it
# after changing a text seed and commit both.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$here/corpus/multi_transaction_response"
mkdir -p "$out"
for seed in "$here"/seeds/multi_transaction_response/*.textproto; do
  name=$(basename "$seed" .textproto)
  protoc -I "$root/proto" --encode=voskel.entity.v1.MultiTransactionResponse \
    voskel/entity/v1/main.proto < "$seed" > "$out/$name.bin"
done
ls -l "$out"
