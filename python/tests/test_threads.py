"""Several Python threads at once, and cancelling from another thread: the
library's calls release the interpreter lock."""

from __future__ import annotations

import threading
import time

import tarnwick
from tarnwick import Entity


def test_threads_share_one_connection() -> None:
    connection = tarnwick.connect()
    ids = connection.insert(*[Entity(name=f"py-thread-{i}") for i in range(8)])
    failures: list = []

    def work(index: int) -> None:
        try:
            for _ in range(25):
                [entity] = connection.retrieve(ids[index])
                assert entity.name == f"py-thread-{index}"
                assert connection.query("COUNT py-thread-3") == 1
        except BaseException as error:  # noqa: BLE001 (reported below)
            failures.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []


def wait_until(predicate, seconds: float = 30) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return False


def test_cancel_from_another_thread_while_execute_blocks() -> None:
    transaction = tarnwick.connect("silent").transaction()
    transaction.retrieve("1")
    outcome: dict = {}

    def execute() -> None:
        try:
            transaction.execute()
        except tarnwick.TarnwickError as error:
            outcome["error"] = error

    thread = threading.Thread(target=execute)
    thread.start()
    assert wait_until(lambda: transaction.status == -1)
    # The waiting thread holds no interpreter lock: this thread runs on.
    ticks = 0
    until = time.monotonic() + 0.2
    while time.monotonic() < until:
        ticks += 1
    assert ticks > 1000
    assert transaction.status_text.startswith("The transaction is currently being executed") or \
        transaction.status == -1
    transaction.cancel()
    thread.join(timeout=60)
    assert not thread.is_alive()
    assert outcome["error"].code == 1
    assert transaction.status == 1
    transaction.close()


def test_closing_a_waited_for_transaction_from_its_owner() -> None:
    with tarnwick.connect("silent").transaction() as transaction:
        transaction.retrieve("1").execute_async()
        assert wait_until(lambda: transaction.status == -1)
        transaction.cancel()
        try:
            transaction.wait()
        except tarnwick.TarnwickError as error:
            assert error.code == 1


def test_only_calls_that_can_block_release_the_interpreter_lock() -> None:
    """Calls that wait (executing, waiting, cancelling, deleting, connecting,
    the version call) go through CDLL and let other threads run; building and
    reading calls go through PyDLL and keep the lock, which is cheaper than
    handing it over twice per call."""
    lib = tarnwick.load_library()
    blocking = lib._cdll._FuncPtr
    keeping = lib._pydll._FuncPtr
    for name in ("transaction_transaction_execute", "transaction_transaction_wait_for_it_for",
                 "transaction_transaction_cancel", "transaction_delete_transaction",
                 "connection_get_version_info", "connection_create_connection",
                 "transaction_acl_transaction_execute", "logging_remove_callback"):
        assert isinstance(getattr(lib, name), blocking), name
    for name in ("entity_create_entity", "entity_entity_get_id",
                 "transaction_transaction_retrieve_by_id", "transaction_transaction_query",
                 "transaction_transaction_get_results_json",
                 "transaction_transaction_insert_json", "transaction_transaction_insert_packed",
                 "get_last_error_text"):
        assert isinstance(getattr(lib, name), keeping), name
