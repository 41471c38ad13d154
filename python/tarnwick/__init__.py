"""tarnwick: a client for the research-data management server, in pure
Python over the library's C interface (libctarnwick, through ctypes).

::

    import tarnwick

    with tarnwick.connect() as connection:          # the configuration file's default
        print(connection.server_version)
        [record_id] = connection.insert(tarnwick.Entity(name="Sample", role="RECORD_TYPE"))
        for entity in connection.query("FIND Sample"):
            print(entity.id, entity.name)
        print(connection.query("COUNT Sample"))     # an int
        for name, size in connection.query("SELECT name, size FROM Sample"):
            ...

    with connection.transaction() as t:             # several sub-requests at once
        t.retrieve("12", "13")
        entities = t.execute()

Failures raise the exceptions of :mod:`tarnwick.exceptions`, each with the
library's status code and text. See :mod:`tarnwick._native` for where the
library is looked for (``TARNWICK_LIBRARY``, the loader's path, the prefix).
"""

from ._native import load_library
from .connection import Connection, Transaction, VersionInfo, connect, library_version
from .entity import (ATOMIC_DATA_TYPES, IMPORTANCES, ROLES, DataType, Entity, Message, Parent,
                     Property)
from .exceptions import (AuthenticationError, ConfigurationError, ConnectionConfigurationError,
                         ConnectionError, LibraryNotFoundError, TarnwickError, TransactionError,
                         TransactionStatusError, TransactionTypeError)

__version__ = "0.3.0"

__all__ = [
    "ATOMIC_DATA_TYPES", "IMPORTANCES", "ROLES", "AuthenticationError", "ConfigurationError",
    "Connection", "ConnectionConfigurationError", "ConnectionError", "DataType", "Entity",
    "LibraryNotFoundError", "Message", "Parent", "Property", "TarnwickError", "Transaction",
    "TransactionError", "TransactionStatusError", "TransactionTypeError", "VersionInfo",
    "connect", "library_version", "load_library",
]
