"""Connections and transactions."""

from __future__ import annotations

import ctypes
import os
import threading
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple, TypeVar, Union

from ._native import Handle, Library, VersionInfoStruct, load_library
from .entity import Entity, _check, _read_value, new_entity, read_entity
from .exceptions import (ConfigurationError, ConnectionConfigurationError, TarnwickError,
                         TransactionError, error_for)

GO_ON = -3
EXECUTING = -1
SUCCESS = 0
TRANSACTION_ERROR = 22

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


def library_version(library: Optional[str] = None) -> VersionInfo:
    """The version of the loaded libctarnwick."""
    lib = load_library(library)
    return VersionInfo(lib.constants_LIBTARNWICK_VERSION_MAJOR(),
                       lib.constants_LIBTARNWICK_VERSION_MINOR(),
                       lib.constants_LIBTARNWICK_VERSION_PATCH())


def _description(lib: Library, code: int) -> str:
    return lib.get_status_description(code).decode("utf-8", errors="replace")


def connect(name: Optional[str] = None, *, host: Optional[str] = None, port: Optional[int] = None,
            tls: bool = True, certificate: Optional[str] = None, username: Optional[str] = None,
            password: Optional[str] = None, library: Optional[str] = None) -> "Connection":
    """Opens a connection.

    ``connect()`` gives the default connection of the client configuration
    file, ``connect("name")`` the connection called ``name`` there. With
    ``host`` and ``port`` the connection is described here instead: plain
    text with ``tls=False``, else TLS, trusting the PEM ``certificate`` file
    (or the system's roots) and sending ``username`` and ``password``.
    ``library`` is an explicit path of libctarnwick.

    Nothing is sent yet: an unreachable server shows in the first call.
    Raises ConfigurationError (or ConnectionConfigurationError) when the
    configuration has no such connection.
    """
    lib = load_library(library)
    if host is None:
        if port is not None:
            raise TypeError("port needs host")
        handle = Handle()
        with _manager_lock:
            if name is None:
                code = lib.connection_connection_manager_get_default_connection(
                    ctypes.byref(handle))
            else:
                code = lib.connection_connection_manager_get_connection(
                    ctypes.byref(handle), name.encode())
        if code > 0:
            what = "the default connection" if name is None else f"the connection {name!r}"
            text = (f"{what} of the client configuration could not be made: "
                    f"{_description(lib, code)} (the library's log has the reason)")
            if code in (23, 24):
                raise error_for(code, text)
            raise (ConfigurationError if name is None else ConnectionConfigurationError)(code, text)
        return Connection(lib, handle, owned=False, name=name)
    if name is not None:
        raise TypeError("give a configured name or host and port, not both")
    if port is None:
        raise TypeError("host needs port")
    configuration = Handle()
    if not tls:
        _check(lib, lib.connection_create_insecure_connection_configuration(
            ctypes.byref(configuration), host.encode(), int(port)), "connection configuration")
    else:
        if (username is None) != (password is None):
            raise TypeError("username and password go together")
        authenticator = Handle()
        provider = Handle()
        try:
            if username is not None:
                _check(lib, lib.authentication_create_plain_password_authenticator(
                    ctypes.byref(authenticator), username.encode(), password.encode()),
                    "authenticator")
            if certificate is not None:
                if not os.path.isfile(certificate):
                    raise ConfigurationError(21, f"certificate file {certificate} does not exist")
                _check(lib, lib.connection_create_pem_file_certificate_provider(
                    ctypes.byref(provider), os.fsencode(certificate)), "certificate")
            _check(lib, lib.connection_create_tls_connection_configuration(
                ctypes.byref(configuration), host.encode(), int(port),
                ctypes.byref(authenticator) if username is not None else None,
                ctypes.byref(provider) if certificate is not None else None),
                "connection configuration")
        finally:
            lib.authentication_delete_authenticator(ctypes.byref(authenticator))
            lib.connection_delete_certificate_provider(ctypes.byref(provider))
    handle = Handle()
    try:
        _check(lib, lib.connection_create_connection(ctypes.byref(handle),
                                                     ctypes.byref(configuration)), "connection")
    finally:
        lib.connection_delete_connection_configuration(ctypes.byref(configuration))
    return Connection(lib, handle, owned=True, name=f"{host}:{port}")


class Connection(_Closing):
    """A connection to a server; shareable by threads.

    Use as a context manager (or call :meth:`close`) to free a connection
    that ``connect`` built from ``host`` and ``port`` at a known point; the
    configured connections belong to the library and live as long as the
    process. Transactions made from it stay usable after it is closed.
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

    @property
    def server_version(self) -> VersionInfo:
        """Asks the server for its version (a call each time)."""
        version = VersionInfoStruct()
        # Each retrieval replaces the connection's cached version: one at a
        # time.
        with self._version_lock:
            code = self._lib.connection_get_version_info(ctypes.byref(version),
                                                         ctypes.byref(self._live()))
        if code > 0:
            raise error_for(code, _description(self._lib, code))
        return VersionInfo(version.major, version.minor, version.patch,
                           self._lib.take_text(ctypes.c_void_p(version.pre_release)),
                           self._lib.take_text(ctypes.c_void_p(version.build)))

    def transaction(self) -> "Transaction":
        """A new transaction; use it in a ``with`` block."""
        handle = Handle()
        _check(self._lib, self._lib.connection_connection_create_transaction(
            ctypes.byref(self._live()), ctypes.byref(handle)), "transaction")
        return Transaction(self._lib, handle)

    # ---- One-transaction conveniences --------------------------------------

    def retrieve(self, *ids: str) -> List[Entity]:
        """The entities with these ids, in order. TransactionError when one is
        missing (its ``entities`` show which, with their errors)."""
        with self.transaction() as transaction:
            transaction.retrieve(*ids)
            return transaction.execute()

    def query(self, query: str, *, dicts: bool = False) -> Union[List[Entity], int, List[Any]]:
        """Runs one query: FIND gives a list of entities, COUNT an int, SELECT
        a list of rows (tuples in column order, or dicts by column name with
        ``dicts=True``)."""
        with self.transaction() as transaction:
            transaction.query(query)
            entities = transaction.execute()
            if transaction.count is not None:
                return transaction.count
            if transaction.columns:
                return transaction.dicts() if dicts else transaction.rows()
            return entities

    def insert(self, *entities: Entity) -> List[str]:
        """Inserts the entities in one transaction; returns their new ids and
        sets each entity's ``id`` (and ``version_id``)."""
        with self.transaction() as transaction:
            transaction.insert(*entities)
            results = transaction.execute()
        for entity, result in zip(entities, results):
            entity.id = result.id
            entity.version_id = result.version_id
        return [result.id for result in results]

    def update(self, *entities: Entity) -> List[Entity]:
        """Updates the entities (each with its ``id``) in one transaction."""
        with self.transaction() as transaction:
            transaction.update(*entities)
            return transaction.execute()

    def delete(self, *ids: str) -> List[Entity]:
        """Deletes the entities with these ids in one transaction."""
        with self.transaction() as transaction:
            transaction.delete(*ids)
            return transaction.execute()

    def upload(self, local_path: Union[str, os.PathLike], server_path: str,
               name: Optional[str] = None, description: str = "") -> str:
        """Inserts a file entity at ``server_path`` with the content of
        ``local_path``; returns its id."""
        entity = Entity(name=name or os.path.basename(server_path) or server_path, role="FILE",
                        description=description, file_path=server_path,
                        local_path=os.fspath(local_path))
        return self.insert(entity)[0]

    def download(self, id: str, local_path: Union[str, os.PathLike]) -> Entity:
        """Writes the file of entity ``id`` to ``local_path``; returns the entity."""
        with self.transaction() as transaction:
            transaction.download(id, local_path)
            return transaction.execute()[0]


class Transaction(_Closing):
    """One unit of work: sub-requests collected, then sent together.

    Build it with :meth:`retrieve`, :meth:`query`, :meth:`insert`,
    :meth:`update`, :meth:`delete` and :meth:`download`, then
    :meth:`execute` it (or :meth:`execute_async` and :meth:`wait`). The
    results are copied out: :attr:`entities`, :attr:`count`, :meth:`rows`.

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
        self._closed = False
        self.entities: List[Entity] = []
        self.count: Optional[int] = None
        self.columns: List[str] = []
        self._rows: List[Row] = []

    def close(self) -> None:
        """Frees the library's transaction; idempotent. Results already read
        stay available."""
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
            raise error_for(code, f"{what}: {_description(self._lib, code)}")

    # ---- Building ----------------------------------------------------------

    def retrieve(self, *ids: str) -> "Transaction":
        """Adds a retrieval per id."""
        with self._lock:
            for id in ids:
                self._add(self._lib.transaction_transaction_retrieve_by_id(
                    ctypes.byref(self._live()), str(id).encode()), f"retrieve {id}")
        return self

    def download(self, id: str, local_path: Union[str, os.PathLike]) -> "Transaction":
        """Adds a retrieval of file entity ``id`` whose file the execution
        writes to ``local_path``."""
        with self._lock:
            self._add(self._lib.transaction_transaction_retrieve_and_download_file_by_id(
                ctypes.byref(self._live()), str(id).encode(), os.fsencode(local_path)),
                f"download {id}")
        return self

    def query(self, query: str) -> "Transaction":
        """Adds the query (at most one per transaction)."""
        with self._lock:
            self._add(self._lib.transaction_transaction_query(ctypes.byref(self._live()),
                                                              query.encode()), "query")
        return self

    def _write(self, entities: Sequence[Entity], add: Any, what: str) -> "Transaction":
        with self._lock:
            for entity in entities:
                with new_entity(self._lib, entity) as handle:
                    self._add(add(ctypes.byref(self._live()), ctypes.byref(handle)),
                              f"{what} {entity.name or entity.id}")
        return self

    def insert(self, *entities: Entity) -> "Transaction":
        """Adds insertions (the entities are copied now)."""
        return self._write(entities, self._lib.transaction_transaction_insert_entity, "insert")

    def update(self, *entities: Entity) -> "Transaction":
        """Adds updates of entities with ids (copied now)."""
        return self._write(entities, self._lib.transaction_transaction_update_entity, "update")

    def delete(self, *ids: str) -> "Transaction":
        """Adds a deletion per id."""
        with self._lock:
            for id in ids:
                self._add(self._lib.transaction_transaction_delete_by_id(
                    ctypes.byref(self._live()), str(id).encode()), f"delete {id}")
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
            code = self._lib.transaction_transaction_execute(ctypes.byref(self._live()))
            return self._finish(code)

    def execute_async(self) -> "Transaction":
        """Starts the execution and returns at once; see :meth:`wait`."""
        with self._lock:
            code = self._lib.transaction_transaction_execute_asynchronously(
                ctypes.byref(self._live()))
            if code > 0:
                raise error_for(code, f"execute: {_description(self._lib, code)}")
        return self

    def wait(self) -> List[Entity]:
        """Waits for a started execution; returns the entities like
        :meth:`execute`, or raises."""
        with self._lock:
            code = self._lib.transaction_transaction_wait_for_it(ctypes.byref(self._live()))
            return self._finish(code)

    def cancel(self) -> None:
        """Ends a running execution early (its status becomes 1, CANCELLED);
        returns once it has ended. Callable from any thread."""
        self._lib.transaction_transaction_cancel(ctypes.byref(self._live()))

    def _finish(self, code: int) -> List[Entity]:
        if code > 0 and code != TRANSACTION_ERROR:
            raise error_for(code, self.status_text)
        self._read_results()
        if code == TRANSACTION_ERROR:
            problems = [f"entity {entity.id or entity.name}: {message.description}"
                        for entity in self.entities for message in entity.errors]
            raise TransactionError(code, "; ".join(problems) or self.status_text, self.entities)
        return self.entities

    def _read_results(self) -> None:
        lib, handle = self._lib, self._live()
        result_set = Handle()
        _check(lib, lib.transaction_transaction_get_result_set(ctypes.byref(handle),
                                                               ctypes.byref(result_set)),
               "result set")
        size = ctypes.c_int(0)
        _check(lib, lib.transaction_result_set_size(ctypes.byref(result_set), ctypes.byref(size)),
               "result set")
        self.entities = []
        for index in range(size.value):
            entity = Handle()
            _check(lib, lib.transaction_result_set_at(ctypes.byref(result_set),
                                                      ctypes.byref(entity), index), "entity")
            if entity.wrapped_object:
                self.entities.append(read_entity(lib, entity))
        count = ctypes.c_long(-1)
        _check(lib, lib.transaction_transaction_get_count_result(ctypes.byref(handle),
                                                                 ctypes.byref(count)), "count")
        self.count = count.value if count.value >= 0 else None
        self._read_table(handle)

    def _read_table(self, handle: Handle) -> None:
        lib = self._lib
        table = Handle()
        _check(lib, lib.transaction_transaction_get_result_table(ctypes.byref(handle),
                                                                 ctypes.byref(table)), "table")
        rows, columns = ctypes.c_int(0), ctypes.c_int(0)
        _check(lib, lib.transaction_result_table_get_rows_size(ctypes.byref(table),
                                                               ctypes.byref(rows)), "table")
        _check(lib, lib.transaction_result_table_get_columns_size(ctypes.byref(table),
                                                                  ctypes.byref(columns)), "table")
        names = []
        for column in range(columns.value):
            pointer = ctypes.c_void_p()
            _check(lib, lib.transaction_result_table_get_column_name(
                ctypes.byref(table), ctypes.byref(pointer), column), "column name")
            names.append(lib.take_text(pointer))
        self.columns = names
        self._rows = []
        for row in range(rows.value):
            cells = []
            for column in range(columns.value):
                cell = Handle()
                _check(lib, lib.transaction_result_table_get_value(
                    ctypes.byref(table), ctypes.byref(cell), row, column), "cell")
                try:
                    cells.append(_read_value(lib, cell))
                finally:
                    lib.entity_delete_value(ctypes.byref(cell))
            self._rows.append(tuple(cells))

    def rows(self) -> List[Row]:
        """The SELECT result: one tuple per row, in the order of
        :attr:`columns`."""
        return list(self._rows)

    def dicts(self) -> List[Dict[str, Any]]:
        """The SELECT result: one dict per row by column name (for a name
        that occurs twice, its first column)."""
        result = []
        for row in self._rows:
            entry: Dict[str, Any] = {}
            for name, cell in zip(self.columns, row):
                entry.setdefault(name, cell)
            result.append(entry)
        return result

