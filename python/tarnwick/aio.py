"""The package for asyncio programs.

::

    import tarnwick.aio

    async def main() -> None:
        async with await tarnwick.aio.connect() as connection:
            [entity] = await connection.retrieve("12")
            table = await connection.select("SELECT name FROM Sample")

Every call starts the library's execution and returns to the event loop at
once; no thread waits per call. One watcher thread of the package looks at
all running executions and, when one has ended, completes its future with
``loop.call_soon_threadsafe``. Cancelling the awaiting task cancels the
transaction (a download then leaves nothing behind) and raises
:class:`asyncio.CancelledError` in the task.

The results and exceptions are those of :class:`tarnwick.Connection`.
"""

from __future__ import annotations

import asyncio
import ctypes
import threading
import time
from typing import Any, Dict, Iterable, List, Optional, Tuple

from .connection import (EXECUTING, Connection, PathLike, ProgressCallback, RetryPolicy, Table,
                         Transaction, VersionInfo)
from .connection import connect as _connect
from .entity import Entity

__all__ = ["AsyncConnection", "connect"]


class _Watcher:
    """The one thread that notices the end of running executions.

    It reads the status of each registered transaction (a call that does not
    wait), pausing between rounds from 0.1 ms up to 2 ms while executions
    run, and sleeps while there are none."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._wake = threading.Condition(self._lock)
        self._pending: Dict[int, Tuple[Transaction, asyncio.AbstractEventLoop,
                                       "asyncio.Future[int]"]] = {}
        self._thread: Optional[threading.Thread] = None

    def pending(self) -> int:
        with self._lock:
            return len(self._pending)

    def watch(self, transaction: Transaction) -> "asyncio.Future[int]":
        loop = asyncio.get_running_loop()
        future: "asyncio.Future[int]" = loop.create_future()
        with self._lock:
            self._pending[id(transaction)] = (transaction, loop, future)
            if self._thread is None:
                self._thread = threading.Thread(target=self._run, name="tarnwick-aio",
                                                daemon=True)
                self._thread.start()
            self._wake.notify()
        return future

    def forget(self, transaction: Transaction) -> None:
        with self._lock:
            self._pending.pop(id(transaction), None)

    def _run(self) -> None:
        pause = 0.0001
        while True:
            with self._lock:
                while not self._pending:
                    pause = 0.0001
                    self._wake.wait()
                watched = list(self._pending.items())
            finished = []
            for key, (transaction, loop, future) in watched:
                out = ctypes.c_int(EXECUTING)
                lib = transaction._lib
                with transaction._closing_lock:
                    if transaction._closed:
                        code = 1
                    elif lib.transaction_transaction_get_status(
                            ctypes.byref(transaction._handle), ctypes.byref(out)) > 0:
                        code = 21
                    else:
                        code = out.value
                if code != EXECUTING:
                    finished.append((key, loop, future, code))
            if finished:
                with self._lock:
                    for key, loop, future, code in finished:
                        self._pending.pop(key, None)
                        loop.call_soon_threadsafe(_resolve, future, code)
                pause = 0.0001
            else:
                time.sleep(pause)
                pause = min(pause * 2, 0.002)


def _resolve(future: "asyncio.Future[int]", code: int) -> None:
    if not future.done():
        future.set_result(code)


_watcher = _Watcher()


async def _run(transaction: Transaction) -> List[Entity]:
    """Executes the transaction without blocking the loop; cancelling the
    task cancels the transaction."""
    with transaction:
        transaction.execute_async()
        future = _watcher.watch(transaction)
        try:
            code = await future
        except asyncio.CancelledError:
            _watcher.forget(transaction)
            # Returns once the execution has ended, which a cancellation
            # makes quick.
            transaction.cancel()
            raise
        return transaction._finish(code)


class AsyncConnection:
    """A :class:`tarnwick.Connection` with awaitable calls."""

    def __init__(self, connection: Connection) -> None:
        self.connection = connection

    async def __aenter__(self) -> "AsyncConnection":
        return self

    async def __aexit__(self, *exception: object) -> None:
        self.connection.close()

    def close(self) -> None:
        self.connection.close()

    async def server_version(self) -> VersionInfo:
        """The server's version. The version call has no asynchronous form
        in the library; it runs in the loop's default executor."""
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(None, self.connection.server_version)

    async def retrieve(self, *ids: str, timeout: Optional[float] = None,
                       retry: Optional[RetryPolicy] = None) -> List[Entity]:
        transaction = self.connection.transaction(timeout=timeout, retry=retry)
        return await _run(transaction.retrieve(*ids))

    async def find(self, query: str, *, timeout: Optional[float] = None,
                   retry: Optional[RetryPolicy] = None) -> List[Entity]:
        transaction = self.connection.transaction(timeout=timeout, retry=retry)
        return await _run(transaction.query(query))

    async def count(self, query: str, *, timeout: Optional[float] = None,
                    retry: Optional[RetryPolicy] = None) -> int:
        transaction = self.connection.transaction(timeout=timeout, retry=retry)
        await _run(transaction.query(query))
        if transaction.count is None:
            raise TypeError(f"not a counting query: {query!r}")
        return transaction.count

    async def select(self, query: str, *, timeout: Optional[float] = None,
                     retry: Optional[RetryPolicy] = None) -> Table:
        transaction = self.connection.transaction(timeout=timeout, retry=retry)
        await _run(transaction.query(query))
        return transaction.table()

    async def insert(self, *entities: Entity, timeout: Optional[float] = None,
                     progress: Optional[ProgressCallback] = None,
                     max_parallel_transfers: Optional[int] = None) -> List[str]:
        transaction = self.connection.transaction(timeout=timeout, progress=progress,
                                                  max_parallel_transfers=max_parallel_transfers)
        results = await _run(transaction.insert(*entities))
        for entity, result in zip(entities, results):
            entity.id = result.id
            entity.version_id = result.version_id
        return [result.id for result in results]

    async def update(self, *entities: Entity, timeout: Optional[float] = None) -> List[Entity]:
        return await _run(self.connection.transaction(timeout=timeout).update(*entities))

    async def delete(self, *ids: str, timeout: Optional[float] = None) -> List[Entity]:
        return await _run(self.connection.transaction(timeout=timeout).delete(*ids))

    async def upload(self, local_path: PathLike, server_path: str, *,
                     timeout: Optional[float] = None,
                     progress: Optional[ProgressCallback] = None) -> str:
        return (await self.upload_files([(local_path, server_path)], timeout=timeout,
                                        progress=progress))[0]

    async def upload_files(self, files: Iterable[Tuple[PathLike, str]], *,
                           timeout: Optional[float] = None,
                           progress: Optional[ProgressCallback] = None,
                           max_parallel_transfers: Optional[int] = None) -> List[str]:
        import os
        entities = [Entity(name=os.path.basename(server) or server, role="FILE",
                           file_path=server, local_path=os.fspath(local))
                    for local, server in files]
        return await self.insert(*entities, timeout=timeout, progress=progress,
                                 max_parallel_transfers=max_parallel_transfers)

    async def download(self, id: str, local_path: PathLike, *,
                       timeout: Optional[float] = None, retry: Optional[RetryPolicy] = None,
                       progress: Optional[ProgressCallback] = None) -> Entity:
        transaction = self.connection.transaction(timeout=timeout, retry=retry,
                                                  progress=progress)
        return (await _run(transaction.download(id, local_path)))[0]


async def connect(name: Optional[str] = None, **settings: Any) -> AsyncConnection:
    """:func:`tarnwick.connect` for asyncio: ``async with await connect()``.
    Nothing is sent yet, so this does not wait."""
    return AsyncConnection(_connect(name, **settings))
