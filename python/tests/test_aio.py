"""tarnwick.aio: awaitable calls, many at once on one loop, and task
cancellation that cancels the transaction."""

from __future__ import annotations

import asyncio
import time
from pathlib import Path

import pytest

import tarnwick
import tarnwick.aio
from tarnwick import Entity


def test_awaitable_calls() -> None:
    async def main() -> None:
        async with await tarnwick.aio.connect() as connection:
            assert (await connection.server_version()).minor == 9
            ids = await connection.insert(Entity(name="PyAio", role="RECORD_TYPE"),
                                          *[Entity(name=f"py-aio-{i}",
                                                   parents=[tarnwick.Parent(name="PyAio")],
                                                   properties=[tarnwick.Property("n", i)])
                                            for i in range(3)])
            assert len(ids) == 4
            [entity] = await connection.retrieve(ids[2])
            assert entity.name == "py-aio-1" and entity["n"] == 1
            assert await connection.count("COUNT PyAio") == 4
            table = await connection.select("SELECT name, n FROM PyAio")
            assert table.rows()[1:] == [("py-aio-0", 0), ("py-aio-1", 1), ("py-aio-2", 2)]
            found = await connection.find("FIND PyAio")
            assert len(found) == 4
            # Many calls at once, on one thread.
            results = await asyncio.gather(*[connection.retrieve(ids[1]) for _ in range(50)])
            assert all(result[0].id == ids[1] for result in results)
            with pytest.raises(tarnwick.EntityError):
                await connection.retrieve("987654321")

    asyncio.run(main())
    assert tarnwick.aio._watcher.pending() == 0


def test_files(tmp_path: Path) -> None:
    source = tmp_path / "aio.bin"
    source.write_bytes(bytes(range(256)) * 1000)

    async def main() -> None:
        connection = await tarnwick.aio.connect()
        file_id = await connection.upload(source, "/python/aio.bin")
        await connection.download(file_id, tmp_path / "back.bin")

    asyncio.run(main())
    assert (tmp_path / "back.bin").read_bytes() == source.read_bytes()


def test_cancelling_the_task_cancels_the_transaction() -> None:
    async def main() -> float:
        connection = await tarnwick.aio.connect("silent")
        task = asyncio.create_task(connection.retrieve("1"))
        # The loop stays free while the call waits.
        ticks = 0
        for _ in range(20):
            await asyncio.sleep(0.01)
            ticks += 1
        assert ticks == 20 and not task.done()
        start = time.monotonic()
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        elapsed = time.monotonic() - start
        assert tarnwick.aio._watcher.pending() == 0
        # The connection still works.
        assert (await connection.server_version()).minor == 9
        return elapsed

    assert asyncio.run(main()) < 1.0


def test_a_timeout_of_an_awaited_call() -> None:
    async def main() -> None:
        connection = await tarnwick.aio.connect("silent")
        with pytest.raises(tarnwick.TimeoutError):
            await connection.retrieve("1", timeout=0.2)
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(connection.retrieve("1"), 0.2)

    asyncio.run(main())
