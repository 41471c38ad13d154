"""The library's log records in Python's :mod:`logging`.

When the library is loaded, a record queue of the C interface is installed,
and a thread of the package takes its records in batches and hands each to
the logger ``"tarnwick"`` (a child per channel: ``tarnwick.transaction``,
``tarnwick.configuration``, ``tarnwick.ctarnwick``, ...) at the matching
level, with the channel as the record's ``channel`` attribute. The logger
has a :class:`logging.NullHandler`, so nothing is printed unless the program
configures logging. The library's default console sink is switched off; a
``"logging"`` object of the client configuration file is left in place and
keeps writing where it says.

A queue rather than a callback: the library's threads write records while
they hold its locks, and a callback would have to wait there for the
interpreter lock, which a Python thread may hold while it waits for one of
those locks. Records that a call of this thread caused are taken before its
exception is raised, so they are in the log when the program sees the
failure.

The library queues only records at or above a threshold, taken from the
effective level of the ``"tarnwick"`` logger when the library is loaded and
again at every :func:`tarnwick.connect`; :func:`sync_level` applies a
changed level at once.
"""

from __future__ import annotations

import atexit
import ctypes
import json
import logging
import threading
from typing import TYPE_CHECKING, List, Optional

if TYPE_CHECKING:
    from ._native import Library

LOGGER = logging.getLogger("tarnwick")
LOGGER.addHandler(logging.NullHandler())

TRACE = 5
logging.addLevelName(TRACE, "TRACE")

# The library's levels (200 trace ... 700 fatal) and Python's.
_TO_PYTHON = {200: TRACE, 300: logging.DEBUG, 400: logging.INFO, 500: logging.WARNING,
              600: logging.ERROR, 700: logging.CRITICAL}


def python_level(level: int) -> int:
    """Python's level for a level of the library (rounded down)."""
    best = TRACE
    for library, python in sorted(_TO_PYTHON.items()):
        if level >= library:
            best = python
    return best


def library_threshold(level: int) -> int:
    """The lowest level of the library whose records Python's ``level``
    lets pass."""
    for library, python in sorted(_TO_PYTHON.items()):
        if python >= level:
            return library
    return 700


def _logger_for(channel: str) -> logging.Logger:
    # "tarnwick::transaction" -> "tarnwick.transaction"; "ctarnwick" ->
    # "tarnwick.ctarnwick".
    name = channel.replace("::", ".")
    if not name.startswith("tarnwick"):
        name = "tarnwick." + name
    return logging.getLogger(name)


def _dispatch(records: List[List[object]]) -> None:
    for level, channel, message in records:
        channel_text = str(channel)
        logger = _logger_for(channel_text)
        python = python_level(int(level))  # type: ignore[call-overload]
        if logger.isEnabledFor(python):
            logger.log(python, "%s", message, extra={"channel": channel_text})


_lock = threading.Lock()
_queue_id = 0
_threshold = 0
_library: Optional["Library"] = None
_thread: Optional[threading.Thread] = None
_stopping = False


def _take(lib: "Library", queue: int, timeout_ms: int) -> bool:
    """Takes and hands on what the queue holds; False when the queue is
    gone."""
    pointer = ctypes.c_void_p()
    length = ctypes.c_size_t(0)
    dropped = ctypes.c_int(0)
    if lib.logging_take_records(queue, timeout_ms, ctypes.byref(pointer), ctypes.byref(length),
                                ctypes.byref(dropped)) > 0:
        return False
    records = json.loads(lib.take_bytes(pointer, length.value) or b"[]")
    if dropped.value:
        records.append([500, "ctarnwick", f"{dropped.value} records were dropped: the queue "
                                          "was full"])
    if records:
        try:
            _dispatch(records)
        except Exception:  # noqa: BLE001 (a broken handler must not stop the bridge)
            pass
    return True


def _run() -> None:
    while not _stopping:
        lib, queue = _library, _queue_id
        if lib is None or not queue:
            return
        if not _take(lib, queue, 500) and queue == _queue_id:
            return


def install(lib: "Library") -> None:
    """Routes the library's records into :mod:`logging`; called once, when
    the library has been loaded."""
    global _library, _thread
    with _lock:
        _library = lib
        removed = ctypes.c_bool(False)
        lib.logging_remove_default_sinks(ctypes.byref(removed))
    sync_level()
    with _lock:
        _thread = threading.Thread(target=_run, name="tarnwick-logging", daemon=True)
        _thread.start()
    atexit.register(uninstall)


def sync_level() -> None:
    """Makes the library queue exactly the records that the ``"tarnwick"``
    logger's current effective level lets pass."""
    global _queue_id, _threshold
    with _lock:
        if _library is None:
            return
        threshold = library_threshold(LOGGER.getEffectiveLevel())
        if threshold == _threshold and _queue_id:
            return
        new_id = ctypes.c_int(0)
        if _library.logging_add_queue(threshold, ctypes.byref(new_id)) > 0:
            return
        old = _queue_id
        _queue_id, _threshold = new_id.value, threshold
    if old:
        _take(_library, old, 0)
        _library.logging_remove_queue(old)


def flush() -> None:
    """Hands on the records queued so far (those of this thread's last call
    among them) before the caller goes on."""
    lib, queue = _library, _queue_id
    if lib is not None and queue:
        _take(lib, queue, 0)


def uninstall() -> None:
    """Removes the queue at interpreter exit and lets the thread end."""
    global _queue_id, _stopping
    with _lock:
        _stopping = True
        queue, _queue_id = _queue_id, 0
        if _library is not None and queue:
            _library.logging_remove_queue(queue)
