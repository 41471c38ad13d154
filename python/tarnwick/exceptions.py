"""The exceptions of the package, one per kind of failure of the library.

Every exception carries the library's status code (``code``) and a text
(``text``): the transaction's status description, with the server's message
where there is one, or the fixed text of the code.

::

    TarnwickError
    ├── ConnectionError              14 the server cannot be reached
    ├── AuthenticationError          16 the server refused the credentials
    ├── TransactionError             22 the server attached errors to entities
    │   ├── TransactionStatusError   25 the transaction's state forbids this
    │   └── TransactionTypeError     26 reads and writes mixed
    ├── ConfigurationError           23 the client configuration is missing or wrong
    │   └── ConnectionConfigurationError  24 the named connection is undefined or faulty
    └── LibraryNotFoundError         libctarnwick cannot be loaded
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Optional, Sequence

if TYPE_CHECKING:
    from .entity import Entity


class TarnwickError(Exception):
    """A failure reported by the library: ``code`` is its status code."""

    def __init__(self, code: int, text: str) -> None:
        super().__init__(f"{text} (status {code})")
        self.code = code
        self.text = text


class ConnectionError(TarnwickError):  # noqa: A001 (the library's name for it)
    """No connection to the server (status 14).

    Not the built-in ``ConnectionError``: catch ``tarnwick.ConnectionError``.
    """


class AuthenticationError(TarnwickError):
    """The server refused the credentials (status 16)."""


class TransactionError(TarnwickError):
    """The server attached errors to entities (status 22).

    ``entities`` holds the entities of the answer, with their ``errors``.
    """

    def __init__(self, code: int, text: str, entities: Optional[Sequence["Entity"]] = None) -> None:
        super().__init__(code, text)
        self.entities = list(entities or [])


class TransactionStatusError(TransactionError):
    """The transaction's state does not allow the operation (status 25)."""


class TransactionTypeError(TransactionError):
    """Reads and writes cannot be mixed in one transaction (status 26)."""


class ConfigurationError(TarnwickError):
    """The client configuration is missing or wrong (status 23)."""


class ConnectionConfigurationError(ConfigurationError):
    """The named connection is not defined or faulty (status 24)."""


class LibraryNotFoundError(TarnwickError):
    """libctarnwick cannot be found or loaded."""

    def __init__(self, text: str) -> None:
        super().__init__(21, text)


_BY_CODE = {
    14: ConnectionError,
    16: AuthenticationError,
    22: TransactionError,
    23: ConfigurationError,
    24: ConnectionConfigurationError,
    25: TransactionStatusError,
    26: TransactionTypeError,
}


def error_for(code: int, text: str) -> TarnwickError:
    """The exception that matches a status code greater than 0."""
    return _BY_CODE.get(code, TarnwickError)(code, text)
