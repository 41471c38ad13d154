"""10,000 transactions in a loop: the process's memory stays flat, since
every transaction frees what the library held for it when its block ends."""

from __future__ import annotations

import gc
import os

import pytest

import tarnwick
from tarnwick import Entity

from conftest import sanitized


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def run(connection: tarnwick.Connection, ids: list, count: int) -> None:
    for index in range(count):
        with connection.transaction() as transaction:
            transaction.retrieve(ids[index % len(ids)])
            [entity] = transaction.execute()
            assert entity.properties[0].value == "x" * 200


def test_ten_thousand_transactions_keep_memory_flat() -> None:
    connection = tarnwick.connect()
    ids = connection.insert(*[Entity(name=f"py-memory-{i}",
                                     properties=[tarnwick.Property("payload", "x" * 200)])
                              for i in range(10)])
    run(connection, ids, 1_000)  # warm-up: caches, allocator pools
    gc.collect()
    before = resident_bytes()
    run(connection, ids, 10_000)
    gc.collect()
    growth = resident_bytes() - before
    print(f"resident memory grew by {growth / 1024:.0f} KiB over 10,000 transactions")
    if sanitized():
        pytest.skip("under a sanitizer the allocator's quarantine decides the figure")
    # Retaining even 1 KB per transaction would show as 10 MB.
    assert growth < 4 * 1024 * 1024
