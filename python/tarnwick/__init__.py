"""tarnwick: a client for the research-data management server, in pure
Python over the library's C interface (libctarnwick, through ctypes).

::

    import tarnwick

    with tarnwick.connect() as connection:          # the configuration file's default
        print(connection.server_version())
        [record_id] = connection.insert(tarnwick.Entity(name="Sample", role="RECORD_TYPE"))
        for entity in connection.find("FIND Sample"):
            print(entity.id, entity.name)
        print(connection.count("COUNT Sample"))     # an int
        for name, size in connection.select("SELECT name, size FROM Sample"):
            ...

    with connection.transaction() as t:             # several sub-requests at once
        t.retrieve("12", "13")
        entities = t.execute()

Failures raise the exceptions of :mod:`tarnwick.exceptions`, each with the
library's status code and the reason. The library's log records go to the
:mod:`logging` logger ``"tarnwick"`` (see :mod:`tarnwick._logging`). See :mod:`tarnwick._native` for where the
library is looked for (``TARNWICK_LIBRARY``, the loader's path, the prefix).
"""

from ._native import load_library
from .acl import Acl, PermissionRule
from .connection import (Connection, FileProgress, RetryPolicy, Table, Transaction, VersionInfo,
                         connect, library_version)
from .entity import (ATOMIC_DATA_TYPES, IMPORTANCES, ROLES, DataType, Entity, Message, Parent,
                     Property)
from .exceptions import (AuthenticationError, CancelledError, ConfigurationError,
                         ConnectionConfigurationError, ConnectionError, EntityError,
                         LibraryNotFoundError, LocalFileError, QueryError, TarnwickError,
                         TimeoutError, TransactionError, TransactionStatusError,
                         TransactionTypeError)

__version__ = "0.3.0"


def sync_log_level() -> None:
    """Makes the library hand over exactly the records that the ``"tarnwick"``
    logger's current effective level lets pass (see :mod:`tarnwick._logging`)."""
    from ._logging import sync_level
    sync_level()

__all__ = [
    "ATOMIC_DATA_TYPES", "IMPORTANCES", "ROLES", "Acl", "AuthenticationError", "CancelledError",
    "ConfigurationError", "Connection", "ConnectionConfigurationError", "ConnectionError",
    "DataType", "Entity", "EntityError", "FileProgress", "LibraryNotFoundError",
    "LocalFileError", "Message", "Parent", "PermissionRule", "Property", "QueryError",
    "RetryPolicy", "Table", "TarnwickError", "TimeoutError", "Transaction", "TransactionError",
    "TransactionStatusError", "TransactionTypeError", "VersionInfo", "connect",
    "library_version", "load_library", "sync_log_level",
]
