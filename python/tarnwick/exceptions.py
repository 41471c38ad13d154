"""The exceptions of the package, one per kind of failure.

Every exception carries the library's status code (``code``) and the text of
the failure (``text``): the library's reason (the server's or gRPC's
message, the refused argument, the configuration problem), not only the
code's fixed text. All of them can be pickled with their attributes, so they
cross process boundaries (``multiprocessing``, ``concurrent.futures``).

::

    TarnwickError                          code, text
    ├── ConfigurationError                 23 no or an unusable client configuration
    │   └── ConnectionConfigurationError   24 no such connection, or a faulty entry
    ├── ConnectionError                    14 (also builtins.ConnectionError)
    ├── AuthenticationError                16 the server refused the credentials
    ├── TimeoutError                        4 (also builtins.TimeoutError)
    ├── CancelledError                      1 the transaction was cancelled
    ├── TransactionError                   22 the server refused the transaction
    │   ├── EntityError                    22 ... with errors attached to entities
    │   ├── QueryError                     3, 22 the server refused the query
    │   ├── TransactionStatusError         25 the transaction's state forbids this
    │   └── TransactionTypeError           26 reads and writes mixed
    ├── LocalFileError                     32-34, 36 (also builtins.OSError)
    │                                      (36: a download's target cannot be written)
    └── LibraryNotFoundError               libctarnwick cannot be loaded

``TransactionError`` and its subclasses carry ``entities``: the entities of
the answer, each with the ``errors`` the server attached to it.
"""

from __future__ import annotations

import builtins
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple, Type

if TYPE_CHECKING:
    from .entity import Entity

CANCELLED = 1
INVALID_ARGUMENT = 3
DEADLINE_EXCEEDED = 4
CONNECTION_ERROR = 14
AUTHENTICATION_ERROR = 16
GENERIC_ERROR = 21
TRANSACTION_ERROR = 22
CONFIGURATION_ERROR = 23
CONNECTION_CONFIGURATION_ERROR = 24


def _restore(kind: Type["TarnwickError"], state: Dict[str, Any]) -> "TarnwickError":
    """Unpickles an exception: its class and attributes, without running a
    constructor (whose signature differs between classes)."""
    error = kind.__new__(kind)
    for name, value in state.items():
        setattr(error, name, value)
    error.args = (str(error),)
    return error


class TarnwickError(Exception):
    """A failure reported by the library: ``code`` is its status code and
    ``text`` its reason."""

    code: int
    text: str

    def __init__(self, code: int, text: str) -> None:
        self.code = code
        self.text = text
        super().__init__(str(self))

    def __str__(self) -> str:
        return f"{self.text} (status {self.code})"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (_restore, (type(self), dict(self.__dict__)))


class ConfigurationError(TarnwickError):
    """The client configuration is missing or unusable (status 23)."""


class ConnectionConfigurationError(ConfigurationError):
    """The named connection is not defined, or its settings are refused
    (status 24)."""


class ConnectionError(TarnwickError, builtins.ConnectionError):  # noqa: A001
    """No connection to the server (status 14). Also a built-in
    ``ConnectionError``."""

    def __init__(self, code: int, text: str) -> None:
        TarnwickError.__init__(self, code, text)

    def __str__(self) -> str:
        return TarnwickError.__str__(self)


class AuthenticationError(TarnwickError):
    """The server refused the credentials (status 16)."""


class TimeoutError(TarnwickError, builtins.TimeoutError):  # noqa: A001
    """The call's deadline passed (status 4). Also a built-in
    ``TimeoutError``."""

    def __init__(self, code: int, text: str) -> None:
        TarnwickError.__init__(self, code, text)

    def __str__(self) -> str:
        return TarnwickError.__str__(self)


class CancelledError(TarnwickError):
    """The transaction was cancelled (status 1): by :meth:`cancel`, by a
    progress callback, or by an interrupt."""


class TransactionError(TarnwickError):
    """The server refused the transaction (status 22, or its own code).

    ``entities`` holds the entities of the answer, with their ``errors``.
    """

    entities: List["Entity"]

    def __init__(self, code: int, text: str,
                 entities: Optional[Sequence["Entity"]] = None) -> None:
        self.entities = list(entities or [])
        super().__init__(code, text)


class EntityError(TransactionError):
    """The server attached errors to entities of the transaction
    (status 22); ``entities`` shows which."""


class QueryError(TransactionError):
    """The server refused the query: it cannot parse it (status 3) or
    attached errors to it (status 22)."""


class TransactionStatusError(TransactionError):
    """The transaction's state does not allow the operation (status 25)."""


class TransactionTypeError(TransactionError):
    """Reads and writes cannot be mixed in one transaction (status 26)."""


class LocalFileError(TarnwickError, OSError):
    """A local file cannot be read or written: not a file entity (32), a
    directory (33), a missing file (34), a download target in a directory
    that does not exist (36, found before anything is sent; a failed
    download otherwise raises TarnwickError with 36). Also a built-in
    ``OSError``; ``filename`` is the path when known."""


    def __init__(self, code: int, text: str, filename: Optional[str] = None) -> None:
        TarnwickError.__init__(self, code, text)
        self.filename = filename

    def __str__(self) -> str:
        return TarnwickError.__str__(self)

    def __reduce__(self) -> Tuple[Any, ...]:
        # OSError keeps `filename` in a slot of its own, not in __dict__.
        return (_restore, (type(self), dict(self.__dict__, filename=self.filename)))


class LibraryNotFoundError(TarnwickError):
    """libctarnwick cannot be found or loaded."""

    def __init__(self, text: str) -> None:
        super().__init__(GENERIC_ERROR, text)


_BY_CODE: Dict[int, Type[TarnwickError]] = {
    CANCELLED: CancelledError,
    DEADLINE_EXCEEDED: TimeoutError,
    CONNECTION_ERROR: ConnectionError,
    AUTHENTICATION_ERROR: AuthenticationError,
    TRANSACTION_ERROR: EntityError,
    CONFIGURATION_ERROR: ConfigurationError,
    CONNECTION_CONFIGURATION_ERROR: ConnectionConfigurationError,
    25: TransactionStatusError,
    26: TransactionTypeError,
    32: LocalFileError,
    33: LocalFileError,
    34: LocalFileError,
}


def error_for(code: int, text: str, *, query: bool = False,
              entities: Optional[Sequence["Entity"]] = None) -> TarnwickError:
    """The exception that matches a status code greater than 0; ``query``
    tells that the failing transaction ran a query."""
    # The records that the failing call wrote reach the log first.
    from . import _native
    if _native._library is not None:
        from ._logging import flush
        flush()
    if query and code in (INVALID_ARGUMENT, TRANSACTION_ERROR):
        return QueryError(code, text, entities)
    kind = _BY_CODE.get(code, TarnwickError)
    if issubclass(kind, TransactionError):
        return kind(code, text, entities)
    return kind(code, text)
