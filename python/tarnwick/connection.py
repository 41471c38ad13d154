"""Connections and transactions."""

from __future__ import annotations

import ctypes
import gc
import json
import os
import threading
import time
from dataclasses import dataclass, field
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterable, Iterator, List, Optional,
                    Sequence, Tuple, TypeVar, Union)

from ._native import (PROGRESS_CALLBACK, FileProgressStruct, Handle, Library,
                      TableColumnStruct, VersionInfoStruct,
                      load_library)
from .entity import (Entity, _check, encode, encode_path, entities_to_packed, entity_from_json,
                     new_entity)
from .exceptions import (CancelledError, ConfigurationError, ConnectionConfigurationError,
                         LocalFileError, TarnwickError, error_for)

if TYPE_CHECKING:
    from .acl import Acl

PathLike = Union[str, "os.PathLike[str]"]

GO_ON = -3
EXECUTING = -1
SUCCESS = 0
CANCELLED = 1
TRANSACTION_ERROR = 22

# How long one wait for a running execution lasts before the interpreter
# gets the chance to run signal handlers (Ctrl-C raises KeyboardInterrupt
# within this time plus the cancellation).
_WAIT_SLICE_MS = 100

Row = Tuple[Any, ...]
_Self = TypeVar("_Self", bound="_Closing")

# The connection manager's cache is changed by the first request of a
# connection; the library leaves serialising such requests to the caller.
_manager_lock = threading.Lock()


class _Closing:
    """Closes the object at the end of a ``with`` block, and when it is
    collected as a backstop; subclasses define an idempotent ``close``."""

    def close(self) -> None:
        raise NotImplementedError

    def __enter__(self: "_Self") -> "_Self":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001 (interpreter shutdown)
            pass


@dataclass(frozen=True)
class VersionInfo:
    """A version: ``major.minor.patch[-pre_release][+build]``."""

    major: int
    minor: int
    patch: int
    pre_release: str = ""
    build: str = ""

    def __str__(self) -> str:
        text = f"{self.major}.{self.minor}.{self.patch}"
        if self.pre_release:
            text += "-" + self.pre_release
        if self.build:
            text += "+" + self.build
        return text


@dataclass(frozen=True)
class RetryPolicy:
    """When a failed call is made again: reading transactions and the
    version call, up to ``max_attempts`` times in all, after a connection
    error (and a deadline expiry with ``retry_deadline_exceeded``), with
    pauses from ``initial_backoff`` growing by ``multiplier`` up to
    ``max_backoff`` seconds, varied by up to ``jitter`` (a fraction).
    Writes are never repeated."""

    max_attempts: int = 3
    initial_backoff: float = 0.1
    max_backoff: float = 1.0
    multiplier: float = 2.0
    jitter: float = 0.2
    retry_deadline_exceeded: bool = False


@dataclass(frozen=True)
class FileProgress:
    """The progress of one file transfer, as a progress callback gets it.

    ``direction`` is ``"upload"`` or ``"download"``; ``bytes_total`` is
    None when the size is not known yet; ``complete`` is true in the last
    report of a transfer that succeeded. ``entity_id`` is empty for the
    upload of an entity being inserted."""

    entity_id: str
    local_path: str
    direction: str
    bytes_done: int
    bytes_total: Optional[int]
    complete: bool


ProgressCallback = Callable[[FileProgress], Optional[bool]]


def _milliseconds(seconds: Optional[float], what: str) -> int:
    if seconds is None:
        return 0
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"{what} must be a number of seconds")
    if seconds < 0:
        raise ValueError(f"{what} must not be negative")
    return int(round(seconds * 1000))


def _check_port(port: object) -> int:
    if isinstance(port, bool) or not isinstance(port, int):
        raise TypeError(f"port must be an int, not {type(port).__name__}")
    if not 1 <= port <= 65535:
        raise ConnectionConfigurationError(
            24, f"port {port} is outside 1 to 65535")
    return port


def library_version(library: Optional[str] = None) -> VersionInfo:
    """The version of the loaded libctarnwick."""
    lib = load_library(library)
    return VersionInfo(lib.constants_LIBTARNWICK_VERSION_MAJOR(),
                       lib.constants_LIBTARNWICK_VERSION_MINOR(),
                       lib.constants_LIBTARNWICK_VERSION_PATCH())


def _description(lib: Library, code: int) -> str:
    return lib.description(code)


def _reason(lib: Library, code: int) -> str:
    """The last error text of this thread, or the code's fixed text."""
    return lib.last_error() or lib.description(code)


def connect(name: Optional[str] = None, *, host: Optional[str] = None, port: Optional[int] = None,
            tls: bool = True, certificate: Optional[PathLike] = None,
            username: Optional[str] = None, password: Optional[str] = None,
            timeout: Optional[float] = None, stall_timeout: Optional[float] = None,
            retry: Optional[RetryPolicy] = None, max_parallel_transfers: Optional[int] = None,
            upload_chunk_size: Optional[int] = None,
            keepalive: Optional[Tuple[float, float]] = None,
            reconnect_backoff: Optional[Tuple[float, float]] = None,
            library: Optional[str] = None) -> "Connection":
    """Opens a connection.

    ``connect()`` gives the default connection of the client configuration
    file, ``connect("name")`` the connection called ``name`` there. With
    ``host`` and ``port`` (1 to 65535) the connection is described here
    instead: plain text with ``tls=False``, else TLS, trusting the PEM
    ``certificate`` file (or the system's roots) and sending ``username``
    and ``password``. The call settings apply to such a connection:
    ``timeout`` (seconds, every execution and the version call),
    ``stall_timeout`` (a transfer that moves nothing that long),
    ``retry``, ``max_parallel_transfers`` (1 to 256),
    ``upload_chunk_size`` (bytes), ``keepalive`` (ping after, give up
    after; seconds) and ``reconnect_backoff`` (first, longest; seconds).
    ``library`` is an explicit path of libctarnwick.

    Nothing is sent yet: an unreachable server shows in the first call.
    Raises ConfigurationError (23) when there is no usable configuration,
    ConnectionConfigurationError (24) for an unknown name or a refused
    setting.
    """
    lib = load_library(library)
    # Imported with the library, not with the package: `logging` is not
    # needed before the library can write a record.
    from ._logging import sync_level
    sync_level()
    settings = (timeout, stall_timeout, retry, max_parallel_transfers, upload_chunk_size,
                keepalive, reconnect_backoff)
    if host is None:
        if port is not None:
            raise TypeError("port needs host")
        if any(setting is not None for setting in settings):
            raise TypeError("call settings belong to a connection given by host and port; "
                            "a configured connection has those of its file")
        handle = Handle()
        with _manager_lock:
            if name is None:
                code = lib.connection_connection_manager_get_default_connection(
                    ctypes.byref(handle))
            else:
                code = lib.connection_connection_manager_get_connection(
                    ctypes.byref(handle), encode(name, "name"))
            reason = _reason(lib, code) if code > 0 else ""
        if code > 0:
            what = "the default connection" if name is None else f"the connection {name!r}"
            text = f"{what} of the client configuration could not be made: {reason}"
            if code in (23, 24):
                raise error_for(code, text)
            raise (ConfigurationError if name is None else ConnectionConfigurationError)(code, text)
        return Connection(lib, handle, owned=False, name=name)
    if name is not None:
        raise TypeError("give a configured name or host and port, not both")
    if port is None:
        raise TypeError("host needs port")
    port = _check_port(port)
    host_bytes = encode(host, "host")
    configuration = Handle()
    if not tls:
        _check(lib, lib.connection_create_insecure_connection_configuration(
            ctypes.byref(configuration), host_bytes, port), "connection configuration")
    else:
        if (username is None) != (password is None):
            raise TypeError("username and password go together")
        authenticator = Handle()
        provider = Handle()
        try:
            if username is not None and password is not None:
                _check(lib, lib.authentication_create_plain_password_authenticator(
                    ctypes.byref(authenticator), encode(username, "username"),
                    encode(password, "password")), "authenticator")
            if certificate is not None:
                certificate_bytes = encode_path(certificate, "certificate")
                if not os.path.isfile(certificate):
                    raise LocalFileError(34, f"certificate file {os.fspath(certificate)} does "
                                         "not exist", os.fspath(certificate))
                _check(lib, lib.connection_create_pem_file_certificate_provider(
                    ctypes.byref(provider), certificate_bytes), "certificate")
            _check(lib, lib.connection_create_tls_connection_configuration(
                ctypes.byref(configuration), host_bytes, port,
                ctypes.byref(authenticator) if username is not None else None,
                ctypes.byref(provider) if certificate is not None else None),
                "connection configuration")
        finally:
            lib.authentication_delete_authenticator(ctypes.byref(authenticator))
            lib.connection_delete_certificate_provider(ctypes.byref(provider))
    handle = Handle()
    try:
        _configure(lib, configuration, *settings)
        _check(lib, lib.connection_create_connection(ctypes.byref(handle),
                                                     ctypes.byref(configuration)), "connection")
    finally:
        lib.connection_delete_connection_configuration(ctypes.byref(configuration))
    return Connection(lib, handle, owned=True, name=f"{host}:{port}")


def _configure(lib: Library, configuration: Handle, timeout: Optional[float],
               stall_timeout: Optional[float], retry: Optional[RetryPolicy],
               max_parallel_transfers: Optional[int], upload_chunk_size: Optional[int],
               keepalive: Optional[Tuple[float, float]],
               reconnect_backoff: Optional[Tuple[float, float]]) -> None:
    target = ctypes.byref(configuration)
    if timeout is not None:
        _check(lib, lib.connection_configuration_set_timeout(
            target, _milliseconds(timeout, "timeout")), "timeout")
    if stall_timeout is not None:
        _check(lib, lib.connection_configuration_set_stall_timeout(
            target, _milliseconds(stall_timeout, "stall_timeout")), "stall_timeout")
    if retry is not None:
        _check(lib, lib.connection_configuration_set_retry(
            target, retry.max_attempts, _milliseconds(retry.initial_backoff, "initial_backoff"),
            _milliseconds(retry.max_backoff, "max_backoff"), float(retry.multiplier),
            float(retry.jitter), bool(retry.retry_deadline_exceeded)), "retry")
    if max_parallel_transfers is not None:
        _check(lib, lib.connection_connection_configuration_set_max_parallel_transfers(
            target, int(max_parallel_transfers)), "max_parallel_transfers")
    if upload_chunk_size is not None:
        if upload_chunk_size < 0:
            raise ValueError("upload_chunk_size must not be negative")
        _check(lib, lib.connection_configuration_set_upload_chunk_size(
            target, int(upload_chunk_size)), "upload_chunk_size")
    if keepalive is not None:
        _check(lib, lib.connection_configuration_set_keepalive(
            target, _milliseconds(keepalive[0], "keepalive"),
            _milliseconds(keepalive[1], "keepalive")), "keepalive")
    if reconnect_backoff is not None:
        _check(lib, lib.connection_configuration_set_reconnect_backoff(
            target, _milliseconds(reconnect_backoff[0], "reconnect_backoff"),
            _milliseconds(reconnect_backoff[1], "reconnect_backoff")), "reconnect_backoff")


class Connection(_Closing):
    """A connection to a server; shareable by threads.

    Use as a context manager (or call :meth:`close`) to free a connection
    that ``connect`` built from ``host`` and ``port`` at a known point; the
    configured connections belong to the library and live as long as the
    process. Transactions made from it stay usable after it is closed.

    The one-call methods (:meth:`retrieve`, :meth:`find`, ...) each run one
    transaction and take ``timeout=`` (seconds) and, where they read,
    ``retry=``; they can be interrupted (Ctrl-C cancels the transaction).
    """

    def __init__(self, lib: Library, handle: Handle, owned: bool, name: Optional[str]) -> None:
        self._lib = lib
        self._handle = handle
        self._owned = owned
        self._version_lock = threading.Lock()
        self._closed = False
        self.name = name

    def __repr__(self) -> str:
        return f"<tarnwick.Connection {self.name or 'default'}{' closed' if self._closed else ''}>"

    def close(self) -> None:
        """Frees the connection (if it belongs to this object); idempotent."""
        if not self._closed:
            self._closed = True
            self._lib.connection_delete_connection(ctypes.byref(self._handle))

    def _live(self) -> Handle:
        if self._closed:
            raise TarnwickError(21, "the connection is closed")
        return self._handle

    def server_version(self) -> VersionInfo:
        """Asks the server for its version (one call each time)."""
        version = VersionInfoStruct()
        # Each retrieval replaces the connection's cached version: one at a
        # time.
        with self._version_lock:
            code = self._lib.connection_get_version_info(ctypes.byref(version),
                                                         ctypes.byref(self._live()))
            reason = _reason(self._lib, code) if code > 0 else ""
        if code > 0:
            raise error_for(code, reason)
        return VersionInfo(version.major, version.minor, version.patch,
                           self._lib.take_text(ctypes.c_void_p(version.pre_release)),
                           self._lib.take_text(ctypes.c_void_p(version.build)))

    def transaction(self, *, timeout: Optional[float] = None,
                    stall_timeout: Optional[float] = None, retry: Optional[RetryPolicy] = None,
                    progress: Optional[ProgressCallback] = None,
                    max_parallel_transfers: Optional[int] = None) -> "Transaction":
        """A new transaction; use it in a ``with`` block. The settings replace
        the connection's for this transaction (see :meth:`Transaction.settings`)."""
        handle = Handle()
        _check(self._lib, self._lib.connection_connection_create_transaction(
            ctypes.byref(self._live()), ctypes.byref(handle)), "transaction")
        transaction = Transaction(self._lib, handle)
        try:
            transaction.settings(timeout=timeout, stall_timeout=stall_timeout, retry=retry,
                                 progress=progress,
                                 max_parallel_transfers=max_parallel_transfers)
        except BaseException:
            transaction.close()
            raise
        return transaction

    # ---- One-transaction conveniences --------------------------------------

    def retrieve(self, *ids: str, timeout: Optional[float] = None,
                 retry: Optional[RetryPolicy] = None) -> List[Entity]:
        """The entities with these ids, in order. EntityError when one is
        missing (its ``entities`` show which, with their errors)."""
        with self.transaction(timeout=timeout, retry=retry) as transaction:
            transaction.retrieve(*ids)
            return transaction.execute()

    def find(self, query: str, *, timeout: Optional[float] = None,
             retry: Optional[RetryPolicy] = None) -> List[Entity]:
        """The entities a FIND query gives."""
        with self.transaction(timeout=timeout, retry=retry) as transaction:
            transaction.query(query)
            return transaction.execute()

    def count(self, query: str, *, timeout: Optional[float] = None,
              retry: Optional[RetryPolicy] = None) -> int:
        """The number a COUNT query gives."""
        with self.transaction(timeout=timeout, retry=retry) as transaction:
            transaction.query(query)
            transaction.execute()
            if transaction.count is None:
                raise TypeError(f"not a counting query: {query!r}")
            return transaction.count

    def select(self, query: str, *, timeout: Optional[float] = None,
               retry: Optional[RetryPolicy] = None) -> "Table":
        """The table a SELECT query gives."""
        with self.transaction(timeout=timeout, retry=retry) as transaction:
            transaction.query(query)
            transaction.execute()
            return transaction.table()

    def query(self, query: str, *, dicts: bool = False, timeout: Optional[float] = None,
              retry: Optional[RetryPolicy] = None) -> Union[List[Entity], int, List[Any]]:
        """Runs one query of any kind: FIND gives a list of entities, COUNT
        an int, SELECT a list of rows (tuples in column order, or dicts by
        column name with ``dicts=True``). :meth:`find`, :meth:`count` and
        :meth:`select` give the same with one result type each."""
        with self.transaction(timeout=timeout, retry=retry) as transaction:
            transaction.query(query)
            entities = transaction.execute()
            if transaction.count is not None:
                return transaction.count
            if transaction.columns:
                return list(transaction.dicts()) if dicts else list(transaction.rows())
            return entities

    def insert(self, *entities: Entity, timeout: Optional[float] = None,
               progress: Optional[ProgressCallback] = None,
               max_parallel_transfers: Optional[int] = None) -> List[str]:
        """Inserts the entities in one transaction (file entities with a
        ``local_path`` upload their files); returns their new ids and sets
        each entity's ``id`` (and ``version_id``)."""
        with self.transaction(timeout=timeout, progress=progress,
                              max_parallel_transfers=max_parallel_transfers) as transaction:
            transaction.insert(*entities)
            results = transaction.execute()
        for entity, result in zip(entities, results):
            entity.id = result.id
            entity.version_id = result.version_id
        return [result.id for result in results]

    def update(self, *entities: Entity, timeout: Optional[float] = None) -> List[Entity]:
        """Updates the entities (each with its ``id``) in one transaction."""
        with self.transaction(timeout=timeout) as transaction:
            transaction.update(*entities)
            return transaction.execute()

    def delete(self, *ids: str, timeout: Optional[float] = None) -> List[Entity]:
        """Deletes the entities with these ids in one transaction."""
        with self.transaction(timeout=timeout) as transaction:
            transaction.delete(*ids)
            return transaction.execute()

    def upload(self, local_path: PathLike, server_path: str, name: Optional[str] = None,
               description: str = "", *, timeout: Optional[float] = None,
               progress: Optional[ProgressCallback] = None) -> str:
        """Inserts a file entity at ``server_path`` with the content of
        ``local_path``; returns its id."""
        return self.upload_files([(local_path, server_path)], timeout=timeout,
                                 progress=progress)[0]

    def upload_files(self, files: Iterable[Tuple[PathLike, str]], *,
                     timeout: Optional[float] = None,
                     progress: Optional[ProgressCallback] = None,
                     max_parallel_transfers: Optional[int] = None) -> List[str]:
        """Inserts one file entity per (local path, server path) pair in one
        transaction, uploading the files (``max_parallel_transfers`` at
        once); returns their ids in order."""
        entities = [Entity(name=os.path.basename(server) or server, role="FILE",
                           file_path=server, local_path=os.fspath(local))
                    for local, server in files]
        return self.insert(*entities, timeout=timeout, progress=progress,
                           max_parallel_transfers=max_parallel_transfers)

    def download(self, id: str, local_path: PathLike, *, timeout: Optional[float] = None,
                 retry: Optional[RetryPolicy] = None,
                 progress: Optional[ProgressCallback] = None) -> Entity:
        """Writes the file of entity ``id`` to ``local_path``; returns the
        entity."""
        return self.download_files([(id, local_path)], timeout=timeout, retry=retry,
                                   progress=progress)[0]

    def download_files(self, files: Iterable[Tuple[str, PathLike]], *,
                       timeout: Optional[float] = None, retry: Optional[RetryPolicy] = None,
                       progress: Optional[ProgressCallback] = None,
                       max_parallel_transfers: Optional[int] = None) -> List[Entity]:
        """Writes the file of each (entity id, local path) pair, in one
        transaction (``max_parallel_transfers`` at once); returns the
        entities in order."""
        with self.transaction(timeout=timeout, retry=retry, progress=progress,
                              max_parallel_transfers=max_parallel_transfers) as transaction:
            for id, local in files:
                transaction.download(id, local)
            return transaction.execute()

    # ---- Access-control lists ------------------------------------------------

    def retrieve_acls(self, *ids: str) -> List["Acl"]:
        """The access-control lists of the entities with these ids, in order."""
        from .acl import retrieve_acls
        return retrieve_acls(self._lib, self._live(), ids)

    def update_acls(self, *acls: "Acl") -> None:
        """Stores the lists (each replaces its entity's list) in one call."""
        from .acl import update_acls
        update_acls(self._lib, self._live(), acls)


# Cell kinds of tarnwick_transaction_table_column (ctarnwick.h).
_NULL, _INTEGER, _REAL, _BOOLEAN, _TEXT, _LIST = range(6)


class _Column:
    """One column of a table as the library lends it, copied into bytes:
    numbers stay in their arrays until a caller asks for Python values."""

    __slots__ = ("name", "rows", "present", "kinds", "integers", "reals", "_texts",
                 "_offsets")

    def __init__(self, view: TableColumnStruct, rows: int) -> None:
        self.name = (view.name or b"").decode("utf-8", errors="replace")
        self.rows = rows
        self.present = int(view.kinds_present)
        self.kinds = ctypes.string_at(view.kinds, rows)
        numeric = self.present & ((1 << _INTEGER) | (1 << _REAL) | (1 << _BOOLEAN))
        self.integers = (ctypes.string_at(view.integers, 8 * rows)
                         if numeric & ((1 << _INTEGER) | (1 << _BOOLEAN)) else b"")
        self.reals = ctypes.string_at(view.reals, 8 * rows) if numeric & (1 << _REAL) else b""
        if self.present & ((1 << _TEXT) | (1 << _LIST)):
            self._offsets = ctypes.string_at(view.text_offsets, 8 * (rows + 1))
            end = memoryview(self._offsets).cast("Q")[rows]
            self._texts = ctypes.string_at(view.texts, end)
        else:
            self._offsets = b""
            self._texts = b""

    def texts(self) -> List[Any]:
        """The text of every row ("" for cells without one)."""
        offsets = memoryview(self._offsets).cast("Q").tolist()
        blob = self._texts
        if blob.isascii():
            text = blob.decode("ascii")
            return [text[start:end] for start, end in zip(offsets, offsets[1:])]
        return [blob[start:end].decode("utf-8", errors="replace")
                for start, end in zip(offsets, offsets[1:])]

    def values(self) -> List[Any]:
        """One Python value per row."""
        present = self.present & ~(1 << _NULL)
        if self.rows == 0 or not present:
            return [None] * self.rows
        single: Optional[List[Any]] = None
        if present == 1 << _INTEGER:
            single = memoryview(self.integers).cast("q").tolist()
        elif present == 1 << _REAL:
            single = memoryview(self.reals).cast("d").tolist()
        elif present == 1 << _TEXT:
            single = self.texts()
        if single is not None:
            # One kind and perhaps nulls (a row without the column).
            if self.present & (1 << _NULL):
                kinds = self.kinds
                row = kinds.find(b"\0")
                while row >= 0:
                    single[row] = None
                    row = kinds.find(b"\0", row + 1)
            return single
        integers = memoryview(self.integers).cast("q").tolist() if self.integers else []
        reals = memoryview(self.reals).cast("d").tolist() if self.reals else []
        texts = self.texts() if self._texts or self._offsets else []
        values: List[Any] = []
        append = values.append
        for row, kind in enumerate(self.kinds):
            if kind == _INTEGER:
                append(integers[row])
            elif kind == _REAL:
                append(reals[row])
            elif kind == _TEXT:
                append(texts[row])
            elif kind == _BOOLEAN:
                append(integers[row] != 0)
            elif kind == _LIST:
                append(json.loads(texts[row]))
            else:
                append(None)
        return values

    def array(self, masked: bool = False) -> Any:
        """A numpy array without a Python object per cell for a column of
        integers (int64) or of numbers (float64), else None (also without
        numpy). With `masked`, such a column with null cells too gives a
        numpy masked array whose mask marks the nulls."""
        numbers = self.present & ~(1 << _NULL)
        if self.rows == 0 or numbers not in _NUMERIC_KINDS:
            return None
        if numbers != self.present and not masked:
            return None
        try:
            import numpy
        except ImportError:
            return None
        if numbers == 1 << _INTEGER:
            data = numpy.frombuffer(self.integers, dtype=numpy.int64)
        else:
            # The library puts the integer cells into the reals as well.
            data = numpy.frombuffer(self.reals, dtype=numpy.float64)
        if numbers == self.present:
            return data
        import numpy.ma
        nulls = numpy.frombuffer(self.kinds, dtype=numpy.uint8) == _NULL
        masked_array: Any = numpy.ma.MaskedArray  # numpy.ma has no annotations
        return masked_array(data, mask=nulls)


_NUMERIC_KINDS = frozenset({1 << _INTEGER, 1 << _REAL, (1 << _INTEGER) | (1 << _REAL)})


def _read_columns(lib: Library, transaction: Handle) -> List[_Column]:
    """The table of a terminated transaction, in columns (three foreign
    calls however large it is)."""
    owned = Handle()
    _check(lib, lib.transaction_transaction_create_table_columns(
        ctypes.byref(transaction), ctypes.byref(owned)), "table")
    try:
        rows = ctypes.c_int(0)
        count = ctypes.c_int(0)
        views = ctypes.POINTER(TableColumnStruct)()
        _check(lib, lib.transaction_table_columns_get(
            ctypes.byref(owned), ctypes.byref(rows), ctypes.byref(count), ctypes.byref(views)),
            "table")
        return [_Column(views[index], rows.value) for index in range(count.value)]
    finally:
        lib.transaction_delete_table_columns(ctypes.byref(owned))


class Table:
    """The result of a SELECT query: ``names`` are the column names,
    iterating gives one tuple per row."""

    def __init__(self, names: Sequence[str], rows: Optional[Sequence[Row]] = None,
                 columns: Optional[Sequence[_Column]] = None) -> None:
        self.names: List[str] = list(names)
        self._columns: List[_Column] = list(columns or [])
        self._values: Optional[List[List[Any]]] = None
        self._row_list: Optional[List[Row]] = list(rows) if rows is not None else None
        if self._row_list is None and not self._columns:
            self._row_list = []

    def _column_values(self) -> List[List[Any]]:
        if self._values is None:
            if self._columns:
                self._values = [column.values() for column in self._columns]
            else:
                rows = self._row_list or []
                self._values = [[row[index] for row in rows] for index in range(len(self.names))]
        return self._values

    @property
    def _rows(self) -> List[Row]:
        if self._row_list is None:
            self._row_list = list(zip(*self._column_values()))
        return self._row_list

    def __len__(self) -> int:
        if self._row_list is None and self._columns:
            return self._columns[0].rows
        return len(self._rows)

    def __iter__(self) -> Iterator[Row]:
        return iter(self._rows)

    def __getitem__(self, index: int) -> Row:
        return self._rows[index]

    def rows(self) -> List[Row]:
        """One tuple per row, in the order of :attr:`names`."""
        return list(self._rows)

    def dicts(self) -> List[Dict[str, Any]]:
        """One dict per row by column name (for a name that occurs twice,
        its first column)."""
        result = []
        for row in self._rows:
            entry: Dict[str, Any] = {}
            for name, cell in zip(self.names, row):
                entry.setdefault(name, cell)
            result.append(entry)
        return result

    def columns(self, masked: bool = False) -> Dict[str, Sequence[Any]]:
        """One sequence per column by name (the first of a repeated name):
        a numpy array for a column of numbers when numpy is installed (read
        from the library's buffer, without a Python object per cell), else
        a list (None for a null cell). With ``masked=True`` a column of
        numbers that has null cells is a ``numpy.ma.MaskedArray`` too, its
        mask marking the nulls, instead of a list."""
        result: Dict[str, Any] = {}
        for index, name in enumerate(self.names):
            if name in result:
                continue
            if self._columns:
                array = self._columns[index].array(masked)
                result[name] = (array if array is not None
                                else (self._values[index] if self._values is not None
                                      else self._columns[index].values()))
            else:
                result[name] = _array_of(self._column_values()[index])
        return result


def _array_of(cells: List[Any]) -> Any:
    """A numpy array of a column of numbers given as Python values (a
    table built from rows), else the list itself."""
    try:
        import numpy
    except ImportError:
        return cells
    if cells and all(isinstance(c, int) and not isinstance(c, bool) for c in cells):
        return numpy.array(cells, dtype=numpy.int64)
    if cells and all(isinstance(c, (int, float)) and not isinstance(c, bool) for c in cells):
        return numpy.array(cells, dtype=numpy.float64)
    return cells


class _Interrupter:
    """Lets the main thread execute a transaction itself (no hand-over to a
    library thread) and still be interrupted by signals.

    While such an execution runs, the interpreter's wakeup descriptor
    (:func:`signal.set_wakeup_fd`) is the write end of a pipe that a daemon
    thread reads. A signal whose Python handler raises KeyboardInterrupt
    (the default SIGINT handler) cancels the execution at once; the call
    returns and the handler raises. For a signal with another Python
    handler, which may or may not raise, the execution gets
    ``_GRACE_SECONDS`` to end on its own before it is cancelled; the handler
    then runs, and if it does not raise, the call raises CancelledError.
    Signals that by default are ignored (a child
    ended, a terminal resized, ...) report events, not requests to stop:
    they never cancel, and their handlers run when the call has ended.

    A byte is consumed under ``_lock``, and the main thread drains the pipe
    under the same lock after it has restored the previous descriptor, so a
    signal is only ever charged to the execution during which it arrived.
    """

    _GRACE_SECONDS = 0.25

    def __init__(self) -> None:
        import signal
        self._signal = signal
        self._never_cancelling = frozenset(
            int(getattr(signal, name)) for name in ("SIGCHLD", "SIGWINCH", "SIGURG", "SIGCONT")
            if hasattr(signal, name))
        self._read, self._write = os.pipe()
        os.set_blocking(self._read, False)
        os.set_blocking(self._write, False)
        self._lock = threading.Lock()
        self.pid = os.getpid()
        self._current: Optional["Transaction"] = None
        self._cancelled_by: Optional[int] = None
        from ctypes import pythonapi
        self._check_signals = pythonapi.PyErr_CheckSignals
        self._check_signals.argtypes = []
        self._check_signals.restype = ctypes.c_int
        threading.Thread(target=self._watch, name="tarnwick-signals", daemon=True).start()

    def run(self, transaction: "Transaction", handle: Any) -> Optional[int]:
        """Executes `transaction` on this (the main) thread; None when the
        wakeup descriptor is taken, so that the caller must wait otherwise."""
        signal = self._signal
        previous = signal.set_wakeup_fd(self._write, warn_on_full_buffer=False)
        if previous != -1:
            signal.set_wakeup_fd(previous)
            return None
        cancelled_by: Optional[int] = None
        try:
            with self._lock:
                self._current = transaction
                self._cancelled_by = None
            code: int = transaction._lib.transaction_transaction_execute_here(handle)
        finally:
            signal.set_wakeup_fd(-1)
            with self._lock:
                self._current = None
                cancelled_by, self._cancelled_by = self._cancelled_by, None
                self._drain()
        if cancelled_by is not None:
            # Runs the handlers now (unless a progress callback on this
            # thread ran them already): KeyboardInterrupt, or whatever they
            # raise, passes on from here.
            self._check_signals()
            transaction._cancelled_by_signal = cancelled_by
        return code

    def _drain(self) -> bytes:
        try:
            return os.read(self._read, 512)
        except BlockingIOError:
            return b""

    def _watch(self) -> None:
        import select
        signal = self._signal
        while True:
            select.select([self._read], [], [])
            with self._lock:
                received = self._drain()
                target = self._current
            if not received or target is None:
                continue
            numbers = set(received) - self._never_cancelling
            if not numbers:
                continue
            interrupting = any(signal.getsignal(n) is signal.default_int_handler
                               for n in numbers)
            if not interrupting:
                deadline = time.monotonic() + self._GRACE_SECONDS
                while self._current is target and time.monotonic() < deadline:
                    time.sleep(0.01)
            with self._lock:
                if self._current is not target:
                    continue
                self._cancelled_by = min(numbers)
            with target._closing_lock:
                if not target._closed:
                    target._lib.transaction_transaction_cancel(ctypes.byref(target._handle))


_interrupter_state: List[Optional[_Interrupter]] = []


def _interrupter() -> Optional[_Interrupter]:
    """The process's interrupter, made on first use (again in a forked
    child, which has no watching thread); None where the platform has no
    pipes or wakeup descriptors."""
    if not _interrupter_state or (_interrupter_state[0] is not None
                                  and _interrupter_state[0].pid != os.getpid()):
        with _manager_lock:
            try:
                made: Optional[_Interrupter] = _Interrupter()
            except (OSError, ValueError, AttributeError):
                made = None
            _interrupter_state[:] = [made]
    return _interrupter_state[0]


class Transaction(_Closing):
    """One unit of work: sub-requests collected, then sent together.

    Build it with :meth:`retrieve`, :meth:`query`, :meth:`insert`,
    :meth:`update`, :meth:`delete` and :meth:`download`, then
    :meth:`execute` it (or :meth:`execute_async` and :meth:`wait`). The
    results are copied out: :attr:`entities`, :attr:`count`, :meth:`rows`.

    Waiting can be interrupted: a signal that raises an exception in the
    waiting thread (Ctrl-C's KeyboardInterrupt) cancels the transaction, which
    removes what a download had begun to write, and the exception passes on.

    Leaving the ``with`` block frees the library's transaction (cancelling a
    running execution); ``__del__`` does the same for a forgotten one.
    :meth:`cancel`, :attr:`status` and :attr:`status_text` may be used from
    another thread while one thread waits in :meth:`execute` or :meth:`wait`;
    the other operations are serialised by a lock of the transaction.
    """

    def __init__(self, lib: Library, handle: Handle) -> None:
        self._lib = lib
        self._handle = handle
        self._lock = threading.RLock()
        # Held while the library's transaction is deleted, so that a thread
        # that reads its status (tarnwick.aio's watcher) never sees a freed
        # one.
        self._closing_lock = threading.Lock()
        self._closed = False
        self._has_query = False
        self._progress: Optional[Any] = None
        self._progress_error: Optional[BaseException] = None
        self._progress_stopped = False
        self._cancelled_by_signal: Optional[int] = None
        self.entities: List[Entity] = []
        self.count: Optional[int] = None
        self.columns: List[str] = []
        self._table = Table([])

    def close(self) -> None:
        """Frees the library's transaction; idempotent. Results already read
        stay available."""
        with self._closing_lock:
            if not self._closed:
                # Deleting cancels a running execution and waits for it; a
                # thread blocked in wait() returns CANCELLED first.
                self._closed = True
                self._lib.transaction_delete_transaction(ctypes.byref(self._handle))

    def _live(self) -> Handle:
        if self._closed:
            raise TarnwickError(21, "the transaction is closed")
        return self._handle

    def _add(self, code: int, what: str) -> None:
        if code > 0:
            raise error_for(code, f"{what}: {_reason(self._lib, code)}")

    # ---- Settings ------------------------------------------------------------

    def settings(self, *, timeout: Optional[float] = None,
                 stall_timeout: Optional[float] = None, retry: Optional[RetryPolicy] = None,
                 progress: Optional[ProgressCallback] = None,
                 max_parallel_transfers: Optional[int] = None) -> "Transaction":
        """Sets what is given (None keeps the connection's setting):
        ``timeout`` and ``stall_timeout`` in seconds, the ``retry`` policy,
        ``max_parallel_transfers`` (1 to 256) and a ``progress`` callable,
        which gets a :class:`FileProgress` per report of each file transfer
        (on a library thread) and stops the transfer, cancelling the
        transaction, by returning False or raising (the exception then
        passes out of :meth:`execute`)."""
        with self._lock:
            handle = ctypes.byref(self._live())
            if timeout is not None:
                _check(self._lib, self._lib.transaction_set_timeout(
                    handle, _milliseconds(timeout, "timeout")), "timeout")
            if stall_timeout is not None:
                _check(self._lib, self._lib.transaction_set_stall_timeout(
                    handle, _milliseconds(stall_timeout, "stall_timeout")), "stall_timeout")
            if retry is not None:
                _check(self._lib, self._lib.transaction_set_retry(
                    handle, retry.max_attempts,
                    _milliseconds(retry.initial_backoff, "initial_backoff"),
                    _milliseconds(retry.max_backoff, "max_backoff"), float(retry.multiplier),
                    float(retry.jitter), bool(retry.retry_deadline_exceeded)), "retry")
            if max_parallel_transfers is not None:
                _check(self._lib, self._lib.transaction_transaction_set_max_parallel_transfers(
                    handle, int(max_parallel_transfers)), "max_parallel_transfers")
            if progress is not None:
                self._set_progress(progress)
        return self

    def _set_progress(self, progress: ProgressCallback) -> None:
        def report(view: "ctypes._Pointer[FileProgressStruct]", _user: Optional[int]) -> int:
            try:
                data = view.contents
                total = int(data.bytes_total)
                keep_going = progress(FileProgress(
                    (data.entity_id or b"").decode("utf-8", errors="replace"),
                    os.fsdecode(data.local_path or b""),
                    "upload" if data.direction == 0 else "download", int(data.bytes_done),
                    None if total < 0 else total, bool(data.complete)))
            except BaseException as error:  # noqa: BLE001 (raised again after the wait)
                self._progress_error = error
                return 1
            if keep_going is False:
                self._progress_stopped = True
                return 1
            return 0

        callback = PROGRESS_CALLBACK(report)
        _check(self._lib, self._lib.transaction_transaction_set_progress_callback(
            ctypes.byref(self._live()), callback, None), "progress callback")
        # The library calls it until the transaction is deleted.
        self._progress = callback

    # ---- Building ----------------------------------------------------------

    def retrieve(self, *ids: str) -> "Transaction":
        """Adds a retrieval per id."""
        with self._lock:
            for id in ids:
                self._add(self._lib.transaction_transaction_retrieve_by_id(
                    ctypes.byref(self._live()), encode(str(id), "id")), f"retrieve {id}")
        return self

    def download(self, id: str, local_path: PathLike) -> "Transaction":
        """Adds a retrieval of file entity ``id`` whose file the execution
        writes to ``local_path``."""
        path = encode_path(local_path, "local_path")
        directory = os.path.dirname(os.path.abspath(os.fsdecode(path)))
        if os.path.isdir(os.fsdecode(path)):
            raise LocalFileError(33, f"{os.fsdecode(path)} is a directory", os.fsdecode(path))
        if not os.path.isdir(directory):
            raise LocalFileError(36, f"the directory {directory} does not exist",
                                 os.fsdecode(path))
        with self._lock:
            self._add(self._lib.transaction_transaction_retrieve_and_download_file_by_id(
                ctypes.byref(self._live()), encode(str(id), "id"), path), f"download {id}")
        return self

    def query(self, query: str) -> "Transaction":
        """Adds the query (at most one per transaction)."""
        with self._lock:
            self._add(self._lib.transaction_transaction_query(ctypes.byref(self._live()),
                                                              encode(query, "query")), "query")
            self._has_query = True
        return self

    def _write(self, entities: Sequence[Entity], add: Callable[..., int],
               what: str) -> "Transaction":
        with self._lock:
            for entity in entities:
                with new_entity(self._lib, entity) as handle:
                    self._add(add(ctypes.byref(self._live()), ctypes.byref(handle)),
                              f"{what} {entity.name or entity.id}")
        return self

    def insert(self, *entities: Entity) -> "Transaction":
        """Adds insertions (the entities are copied now, all in one call)."""
        texts, numbers, reals = entities_to_packed(entities)
        added = ctypes.c_int(0)
        with self._lock:
            code = self._lib.transaction_transaction_insert_packed(
                ctypes.byref(self._live()), len(entities), texts, len(texts),
                numbers.buffer_info()[0], len(numbers), reals.buffer_info()[0], len(reals),
                ctypes.byref(added))
            if code > 0:
                failed = entities[added.value] if added.value < len(entities) else None
                what = f"insert {failed.name or failed.id}" if failed is not None else "insert"
                reason = _reason(self._lib, code)
                if code in (33, 34) and failed is not None:
                    raise LocalFileError(code, f"{what}: {reason}", failed.local_path or None)
                raise error_for(code, f"{what}: {reason}")
        return self

    def update(self, *entities: Entity) -> "Transaction":
        """Adds updates of entities with ids (copied now)."""
        return self._write(entities, self._lib.transaction_transaction_update_entity, "update")

    def delete(self, *ids: str) -> "Transaction":
        """Adds a deletion per id."""
        with self._lock:
            for id in ids:
                self._add(self._lib.transaction_transaction_delete_by_id(
                    ctypes.byref(self._live()), encode(str(id), "id")), f"delete {id}")
        return self

    # ---- Executing ---------------------------------------------------------

    @property
    def status(self) -> int:
        """The current status code: negative while unfinished, then the
        final code (0 success). Callable from any thread."""
        out = ctypes.c_int(0)
        _check(self._lib, self._lib.transaction_transaction_get_status(
            ctypes.byref(self._live()), ctypes.byref(out)), "status")
        return out.value

    @property
    def status_text(self) -> str:
        """The text of the current status (with the server's message after a
        failure). Callable from any thread."""
        pointer = ctypes.c_void_p()
        _check(self._lib, self._lib.transaction_get_status_description(
            ctypes.byref(self._live()), ctypes.byref(pointer)), "status text")
        return self._lib.take_text(pointer)

    def execute(self) -> List[Entity]:
        """Runs the transaction and blocks until it has ended (other Python
        threads run meanwhile); returns the entities of the answer. Raises
        the exception matching a failure."""
        with self._lock:
            handle = ctypes.byref(self._live())
            if threading.current_thread() is not threading.main_thread():
                # Python runs signal handlers on the main thread only, so no
                # signal needs this thread awake before the end: the
                # execution runs right here, without a thread of the library
                # to start and to hand over from.
                return self._finish(self._lib.transaction_transaction_execute_here(handle))
            interrupter = _interrupter()
            if interrupter is not None:
                code = interrupter.run(self, handle)
                if code is not None:
                    return self._finish(code)
            # The wakeup descriptor belongs to someone else (an event loop):
            # the library's worker executes, and this thread waits in slices.
            self._start()
            return self._finish(self._wait())

    def _start(self) -> None:
        code = self._lib.transaction_transaction_execute_asynchronously(
            ctypes.byref(self._live()))
        if code > 0:
            raise error_for(code, f"execute: {_reason(self._lib, code)}")

    def _wait(self) -> int:
        """Waits in slices, so that the interpreter runs signal handlers in
        between; an exception raised meanwhile (KeyboardInterrupt) cancels
        the execution, waits for its end and passes on."""
        out = ctypes.c_int(EXECUTING)
        handle = ctypes.byref(self._live())
        try:
            while True:
                _check(self._lib, self._lib.transaction_transaction_wait_for_it_for(
                    handle, _WAIT_SLICE_MS, ctypes.byref(out)), "wait")
                if out.value != EXECUTING:
                    return out.value
        except BaseException:
            self._lib.transaction_transaction_cancel(handle)
            raise

    def execute_async(self) -> "Transaction":
        """Starts the execution and returns at once; see :meth:`wait`."""
        with self._lock:
            self._start()
        return self

    def wait(self) -> List[Entity]:
        """Waits for a started execution; returns the entities like
        :meth:`execute`, or raises."""
        with self._lock:
            return self._finish(self._wait())

    def cancel(self) -> None:
        """Ends a running execution early (its status becomes 1, CANCELLED);
        returns once it has ended. Callable from any thread."""
        self._lib.transaction_transaction_cancel(ctypes.byref(self._live()))

    def _finish(self, code: int) -> List[Entity]:
        if code == CANCELLED:
            if self._progress_error is not None:
                error, self._progress_error = self._progress_error, None
                raise error
            if self._progress_stopped:
                raise CancelledError(code, "the progress callback stopped the transfer")
            if self._cancelled_by_signal is not None:
                import signal
                if signal.getsignal(self._cancelled_by_signal) is signal.default_int_handler:
                    # The handler ran as a progress callback of this thread
                    # was entered, where ctypes drops what a callback raises.
                    raise KeyboardInterrupt
                raise CancelledError(code, f"cancelled by signal {self._cancelled_by_signal}, "
                                     "whose handler did not raise")
        if code > 0 and code != TRANSACTION_ERROR:
            raise error_for(code, self._lib.last_error() or self.status_text,
                            query=self._has_query)
        self._read_results()
        if code == TRANSACTION_ERROR:
            problems = [f"entity {entity.id or entity.name}: {message.description}"
                        for entity in self.entities for message in entity.errors]
            raise error_for(code, "; ".join(problems) or self.status_text,
                            query=self._has_query, entities=self.entities)
        return self.entities

    def _read_results(self) -> None:
        lib = self._lib
        handle = ctypes.byref(self._live())
        pointer = ctypes.c_void_p()
        length = ctypes.c_size_t(0)
        # Only a query can have a table; it crosses in columns.
        _check(lib, lib.transaction_transaction_get_entities_json(
            handle, ctypes.byref(pointer), ctypes.byref(length)), "results")
        data = lib.take_bytes(pointer, length.value)
        columns = _read_columns(lib, self._handle) if self._has_query else []
        # Tens of thousands of new containers, none of them in a cycle: the
        # cyclic collector would only walk them again and again meanwhile.
        collecting = gc.isenabled()
        gc.disable()
        try:
            results = json.loads(data)
            self.entities = [entity_from_json(fields) for fields in results["entities"]
                             if fields is not None]
            count = results["count"]
            self.count = count if count >= 0 else None
            self.columns = [column.name for column in columns]
            self._table = Table(self.columns, columns=columns)
        finally:
            if collecting:
                gc.enable()

    def rows(self) -> List[Row]:
        """The SELECT result: one tuple per row, in the order of
        :attr:`columns`."""
        return self._table.rows()

    def dicts(self) -> List[Dict[str, Any]]:
        """The SELECT result: one dict per row by column name (for a name
        that occurs twice, its first column)."""
        return self._table.dicts()

    def table(self) -> Table:
        """The SELECT result as a :class:`Table`."""
        return self._table
