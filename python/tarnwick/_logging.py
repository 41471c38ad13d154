"""The library's log records in Python's :mod:`logging`.

When the library is loaded, a log callback of the C interface is installed
that hands each record to the logger ``"tarnwick"`` (a child per channel:
``tarnwick.transaction``, ``tarnwick.configuration``, ``tarnwick.ctarnwick``,
...) at the matching level, with the channel as the record's ``channel``
attribute. The logger has a :class:`logging.NullHandler`, so nothing is
printed unless the program configures logging. The library's default
console sink is switched off; a ``"logging"`` object of the client
configuration file is left in place and keeps writing where it says.

The library only calls back for records at or above a threshold, taken from
the effective level of the ``"tarnwick"`` logger when the library is loaded
and again at every :func:`tarnwick.connect`; :func:`sync_level` applies a
changed level at once.

The callback runs on the thread that wrote the record (a library thread for
records of a running transaction) and takes the interpreter lock there.
"""

from __future__ import annotations

import atexit
import ctypes
import logging
import threading
from typing import TYPE_CHECKING, Optional

from ._native import LOG_CALLBACK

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


def _receive(level: int, channel: Optional[bytes], message: Optional[bytes],
             _user_data: Optional[int]) -> None:
    try:
        channel_text = (channel or b"").decode("utf-8", errors="replace")
        logger = _logger_for(channel_text)
        python = python_level(level)
        if logger.isEnabledFor(python):
            logger.log(python, "%s", (message or b"").decode("utf-8", errors="replace"),
                       extra={"channel": channel_text})
    except Exception:  # noqa: BLE001 (nothing may cross into the library)
        pass


_callback = LOG_CALLBACK(_receive)
_lock = threading.Lock()
_installed_id = 0
_installed_threshold = 0
_library: Optional["Library"] = None


def install(lib: "Library") -> None:
    """Routes the library's records into :mod:`logging`; called once, when
    the library has been loaded."""
    global _library
    with _lock:
        _library = lib
        removed = ctypes.c_bool(False)
        lib.logging_remove_default_sinks(ctypes.byref(removed))
    sync_level()
    atexit.register(uninstall)


def sync_level() -> None:
    """Makes the library call back for exactly the records that the
    ``"tarnwick"`` logger's current effective level lets pass."""
    global _installed_id, _installed_threshold
    with _lock:
        if _library is None:
            return
        threshold = library_threshold(LOGGER.getEffectiveLevel())
        if threshold == _installed_threshold and _installed_id:
            return
        new_id = ctypes.c_int(0)
        if _library.logging_add_callback(_callback, None, threshold, ctypes.byref(new_id)) > 0:
            return
        if _installed_id:
            _library.logging_remove_callback(_installed_id)
        _installed_id, _installed_threshold = new_id.value, threshold


def uninstall() -> None:
    """Removes the callback (at interpreter exit, before the callback object
    goes away)."""
    global _installed_id
    with _lock:
        if _library is not None and _installed_id:
            _library.logging_remove_callback(_installed_id)
            _installed_id = 0
