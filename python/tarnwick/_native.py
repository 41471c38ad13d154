"""Loading ``libctarnwick`` and the signatures of the C functions used here.

The library reads its client configuration file once, while it is loaded, so
it is loaded on first use, not on import: a program may still set
``TARNWICK_CLIENT_CONFIGURATION`` after ``import tarnwick``.

Where the library comes from, first match wins:

1. the path given to :func:`load_library` (before anything else used it);
2. the environment variable ``TARNWICK_LIBRARY``;
3. the copy inside the package (``tarnwick/_lib``, as the platform wheel
   carries it), then ``lib/libctarnwick.so.0`` of the prefix the package was
   installed into (``cmake --install --prefix P`` puts both under ``P``);
4. the dynamic loader's search (``libctarnwick.so.0``: ``LD_LIBRARY_PATH``,
   the run-time linker cache, the system library directories);
5. ``lib/libctarnwick.so.0`` under the Python environment's prefix, its base
   prefix, ``/usr/local`` and ``/opt/tarnwick``.

Calls that can block (executing and waiting, cancelling, deleting a
transaction, connecting, the version call, removing a log callback) go
through ``ctypes.CDLL``, which releases the global interpreter lock for the
call, so other Python threads run meanwhile. All other calls only read or
build objects in memory and go through ``ctypes.PyDLL``, which keeps the
lock: handing it over twice per call would cost more than the call (and, with
several threads, most of the time). None of these takes a lock that a
library thread holds while it writes a log record, so they cannot wait for a
thread that waits for the interpreter lock in a callback.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Any, List, Optional

from .exceptions import LibraryNotFoundError

LIBRARY_NAME = "libctarnwick.so.0"


class Handle(ctypes.Structure):
    """The layout of every handle of the C interface."""

    _fields_ = [("wrapped_object", ctypes.c_void_p), ("deletable", ctypes.c_bool)]


class VersionInfoStruct(ctypes.Structure):
    _fields_ = [
        ("major", ctypes.c_int),
        ("minor", ctypes.c_int),
        ("patch", ctypes.c_int),
        ("pre_release", ctypes.c_void_p),
        ("build", ctypes.c_void_p),
    ]


class FileProgressStruct(ctypes.Structure):
    _fields_ = [
        ("entity_id", ctypes.c_char_p),
        ("local_path", ctypes.c_char_p),
        ("direction", ctypes.c_int),
        ("bytes_done", ctypes.c_uint64),
        ("bytes_total", ctypes.c_int64),
        ("complete", ctypes.c_bool),
    ]


PROGRESS_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(FileProgressStruct),
                                     ctypes.c_void_p)
LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                ctypes.c_void_p)

class TableColumnStruct(ctypes.Structure):
    """tarnwick_transaction_table_column: one column of a SELECT table."""

    _fields_ = [("name", ctypes.c_char_p), ("kinds", ctypes.c_void_p),
                ("integers", ctypes.c_void_p), ("reals", ctypes.c_void_p),
                ("texts", ctypes.c_void_p), ("text_offsets", ctypes.c_void_p),
                ("kinds_present", ctypes.c_uint32)]


_H = ctypes.POINTER(Handle)
_TEXT = ctypes.c_char_p
_OUT_TEXT = ctypes.POINTER(ctypes.c_void_p)
_INT = ctypes.c_int
_OUT_INT = ctypes.POINTER(ctypes.c_int)
_OUT_BOOL = ctypes.POINTER(ctypes.c_bool)

_I64 = ctypes.c_int64
_OUT_I64 = ctypes.POINTER(ctypes.c_int64)

# The functions that can block, bound through CDLL (see above).
_BLOCKING = frozenset({
    "connection_create_pem_file_certificate_provider",
    "connection_create_connection",
    "connection_delete_connection",
    "connection_connection_manager_get_default_connection",
    "connection_connection_manager_get_connection",
    "connection_get_version_info",
    "transaction_delete_transaction",
    "transaction_transaction_execute",
    "transaction_transaction_execute_asynchronously",
    "transaction_transaction_execute_here",
    "transaction_transaction_wait_for_it",
    "transaction_transaction_wait_for_it_for",
    "transaction_transaction_get_status",
    "transaction_get_status_description",
    "transaction_transaction_cancel",
    "transaction_transaction_set_progress_callback",
    "connection_connection_create_acl_transaction",
    "transaction_delete_acl_transaction",
    "transaction_acl_transaction_execute",
    "transaction_acl_transaction_execute_asynchronously",
    "transaction_acl_transaction_wait_for_it",
    "transaction_acl_transaction_wait_for_it_for",
    "transaction_acl_transaction_get_status",
    "transaction_acl_transaction_get_status_description",
    "transaction_acl_transaction_cancel",
    "logging_add_callback",
    "logging_remove_callback",
    "logging_remove_default_sinks",
    "logging_add_queue",
    "logging_take_records",
    "logging_remove_queue",
})

# name (without the "tarnwick_" prefix): (argument types, result type)
_SIGNATURES = {
    "get_status_description": ([_INT], ctypes.c_char_p),
    "get_last_error_text": ([], ctypes.c_char_p),
    # Logging.
    "logging_add_callback": ([LOG_CALLBACK, ctypes.c_void_p, _INT, _OUT_INT], _INT),
    "logging_remove_callback": ([_INT], _INT),
    "logging_remove_default_sinks": ([_OUT_BOOL], _INT),
    "logging_add_queue": ([_INT, _OUT_INT], _INT),
    "logging_take_records": ([_INT, _I64, _OUT_TEXT, ctypes.POINTER(ctypes.c_size_t), _OUT_INT],
                             _INT),
    "logging_remove_queue": ([_INT], _INT),
    # Call settings and transfers.
    "connection_configuration_set_timeout": ([_H, _I64], _INT),
    "connection_configuration_set_stall_timeout": ([_H, _I64], _INT),
    "connection_configuration_set_reconnect_backoff": ([_H, _I64, _I64], _INT),
    "connection_configuration_set_keepalive": ([_H, _I64, _I64], _INT),
    "connection_configuration_set_retry": (
        [_H, _INT, _I64, _I64, ctypes.c_double, ctypes.c_double, ctypes.c_bool], _INT),
    "connection_connection_configuration_set_max_parallel_transfers": ([_H, _INT], _INT),
    "connection_configuration_set_upload_chunk_size": ([_H, ctypes.c_uint64], _INT),
    "transaction_set_timeout": ([_H, _I64], _INT),
    "transaction_set_stall_timeout": ([_H, _I64], _INT),
    "transaction_set_retry": (
        [_H, _INT, _I64, _I64, ctypes.c_double, ctypes.c_double, ctypes.c_bool], _INT),
    "transaction_transaction_set_progress_callback": ([_H, PROGRESS_CALLBACK, ctypes.c_void_p],
                                                      _INT),
    "transaction_transaction_set_max_parallel_transfers": ([_H, _INT], _INT),
    "transaction_transaction_wait_for_it_for": ([_H, _I64, _OUT_INT], _INT),
    "transaction_transaction_execute_here": ([_H], _INT),
    "transaction_transaction_get_results_json": (
        [_H, _OUT_TEXT, ctypes.POINTER(ctypes.c_size_t)], _INT),
    "transaction_transaction_get_entities_json": (
        [_H, _OUT_TEXT, ctypes.POINTER(ctypes.c_size_t)], _INT),
    "transaction_transaction_create_table_columns": ([_H, _H], _INT),
    "transaction_table_columns_get": (
        [_H, _OUT_INT, _OUT_INT, ctypes.POINTER(ctypes.POINTER(TableColumnStruct))], _INT),
    "transaction_delete_table_columns": ([_H], _INT),
    "transaction_transaction_insert_json": (
        [_H, ctypes.c_char_p, ctypes.c_size_t, _OUT_INT], _INT),
    "transaction_transaction_insert_packed": (
        [_H, _INT, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
         ctypes.c_void_p, ctypes.c_size_t, _OUT_INT], _INT),
    # Access-control lists.
    "connection_connection_create_acl_transaction": ([_H, _H], _INT),
    "transaction_delete_acl_transaction": ([_H], _INT),
    "transaction_acl_transaction_retrieve_acl": ([_H, _TEXT], _INT),
    "transaction_acl_transaction_update_acl": ([_H, _H], _INT),
    "transaction_acl_transaction_execute": ([_H], _INT),
    "transaction_acl_transaction_execute_asynchronously": ([_H], _INT),
    "transaction_acl_transaction_wait_for_it_for": ([_H, _I64, _OUT_INT], _INT),
    "transaction_acl_transaction_get_status_description": ([_H, _OUT_TEXT], _INT),
    "transaction_acl_transaction_cancel": ([_H], _INT),
    "transaction_acl_transaction_get_acls_size": ([_H, _OUT_INT], _INT),
    "transaction_acl_transaction_get_acl": ([_H, _H, _INT], _INT),
    "acl_create_acl": ([_H, _TEXT], _INT),
    "acl_delete_acl": ([_H], _INT),
    "acl_acl_get_entity_id": ([_H, _OUT_TEXT], _INT),
    "acl_acl_get_permission": ([_H, _OUT_TEXT], _INT),
    "acl_acl_get_rules_size": ([_H, _OUT_INT], _INT),
    "acl_acl_get_rule": ([_H, _H, _INT], _INT),
    "acl_acl_append_rule": ([_H, _H], _INT),
    "acl_create_permission_rule": ([_H, _TEXT, ctypes.c_bool], _INT),
    "acl_delete_permission_rule": ([_H], _INT),
    "acl_permission_rule_get_role": ([_H, _OUT_TEXT], _INT),
    "acl_permission_rule_get_grant": ([_H, _OUT_BOOL], _INT),
    "acl_permission_rule_get_priority": ([_H, _OUT_BOOL], _INT),
    "acl_permission_rule_set_priority": ([_H, ctypes.c_bool], _INT),
    "acl_permission_rule_get_permissions_size": ([_H, _OUT_INT], _INT),
    "acl_permission_rule_get_permission": ([_H, _OUT_TEXT, _INT], _INT),
    "acl_permission_rule_add_permission": ([_H, _TEXT], _INT),
    "acl_permission_rule_get_capabilities_size": ([_H, _OUT_INT], _INT),
    "acl_permission_rule_get_capability": ([_H, _OUT_TEXT, _INT], _INT),
    "acl_permission_rule_add_capability": ([_H, _TEXT], _INT),
    "constants_LIBTARNWICK_VERSION_MAJOR": ([], _INT),
    "constants_LIBTARNWICK_VERSION_MINOR": ([], _INT),
    "constants_LIBTARNWICK_VERSION_PATCH": ([], _INT),
    # Connections.
    "authentication_create_plain_password_authenticator": ([_H, _TEXT, _TEXT], _INT),
    "authentication_delete_authenticator": ([_H], _INT),
    "connection_create_pem_file_certificate_provider": ([_H, _TEXT], _INT),
    "connection_delete_certificate_provider": ([_H], _INT),
    "connection_create_insecure_connection_configuration": ([_H, _TEXT, _INT], _INT),
    "connection_create_tls_connection_configuration": ([_H, _TEXT, _INT, _H, _H], _INT),
    "connection_delete_connection_configuration": ([_H], _INT),
    "connection_create_connection": ([_H, _H], _INT),
    "connection_delete_connection": ([_H], _INT),
    "connection_connection_manager_get_default_connection": ([_H], _INT),
    "connection_connection_manager_get_connection": ([_H, _TEXT], _INT),
    "connection_get_version_info": ([ctypes.POINTER(VersionInfoStruct), _H], _INT),
    # Transactions.
    "connection_connection_create_transaction": ([_H, _H], _INT),
    "transaction_delete_transaction": ([_H], _INT),
    "transaction_transaction_execute": ([_H], _INT),
    "transaction_transaction_execute_asynchronously": ([_H], _INT),
    "transaction_transaction_wait_for_it": ([_H], _INT),
    "transaction_transaction_get_status": ([_H, _OUT_INT], _INT),
    "transaction_get_status_description": ([_H, _OUT_TEXT], _INT),
    "transaction_transaction_cancel": ([_H], _INT),
    "transaction_transaction_retrieve_by_id": ([_H, _TEXT], _INT),
    "transaction_transaction_retrieve_and_download_file_by_id": ([_H, _TEXT, _TEXT], _INT),
    "transaction_transaction_query": ([_H, _TEXT], _INT),
    "transaction_transaction_insert_entity": ([_H, _H], _INT),
    "transaction_transaction_update_entity": ([_H, _H], _INT),
    "transaction_transaction_delete_by_id": ([_H, _TEXT], _INT),
    "transaction_transaction_get_result_set": ([_H, _H], _INT),
    "transaction_transaction_get_count_result": ([_H, ctypes.POINTER(ctypes.c_long)], _INT),
    "transaction_transaction_get_result_table": ([_H, _H], _INT),
    "transaction_result_set_size": ([_H, _OUT_INT], _INT),
    "transaction_result_set_at": ([_H, _H, _INT], _INT),
    "transaction_result_table_get_rows_size": ([_H, _OUT_INT], _INT),
    "transaction_result_table_get_columns_size": ([_H, _OUT_INT], _INT),
    "transaction_result_table_get_column_name": ([_H, _OUT_TEXT, _INT], _INT),
    "transaction_result_table_get_value": ([_H, _H, _INT, _INT], _INT),
    # Entities.
    "entity_create_entity": ([_H], _INT),
    "entity_delete_entity": ([_H], _INT),
    "entity_entity_get_id": ([_H, _OUT_TEXT], _INT),
    "entity_entity_get_name": ([_H, _OUT_TEXT], _INT),
    "entity_entity_get_description": ([_H, _OUT_TEXT], _INT),
    "entity_entity_get_unit": ([_H, _OUT_TEXT], _INT),
    "entity_entity_get_version_id": ([_H, _OUT_TEXT], _INT),
    "entity_entity_get_role": ([_H, _OUT_TEXT], _INT),
    "entity_entity_get_local_path": ([_H, _OUT_TEXT], _INT),
    "entity_entity_get_file_path": ([_H, _OUT_TEXT], _INT),
    "entity_entity_set_role": ([_H, _TEXT], _INT),
    "entity_entity_set_id": ([_H, _TEXT], _INT),
    "entity_entity_set_name": ([_H, _TEXT], _INT),
    "entity_entity_set_description": ([_H, _TEXT], _INT),
    "entity_entity_set_unit": ([_H, _TEXT], _INT),
    "entity_entity_set_file_path": ([_H, _TEXT], _INT),
    "entity_entity_set_local_path": ([_H, _TEXT], _INT),
    "entity_entity_get_datatype": ([_H, _H], _INT),
    "entity_entity_set_datatype": ([_H, _H], _INT),
    "entity_entity_get_value": ([_H, _H], _INT),
    "entity_entity_set_value": ([_H, _H], _INT),
    "entity_entity_append_parent": ([_H, _H], _INT),
    "entity_entity_get_parents_size": ([_H, _OUT_INT], _INT),
    "entity_entity_get_parent": ([_H, _H, _INT], _INT),
    "entity_entity_append_property": ([_H, _H], _INT),
    "entity_entity_get_properties_size": ([_H, _OUT_INT], _INT),
    "entity_entity_get_property": ([_H, _H, _INT], _INT),
    "entity_entity_get_errors_size": ([_H, _OUT_INT], _INT),
    "entity_entity_get_error": ([_H, _H, _INT], _INT),
    "entity_entity_get_warnings_size": ([_H, _OUT_INT], _INT),
    "entity_entity_get_warning": ([_H, _H, _INT], _INT),
    "entity_entity_get_infos_size": ([_H, _OUT_INT], _INT),
    "entity_entity_get_info": ([_H, _H, _INT], _INT),
    "entity_create_property": ([_H], _INT),
    "entity_delete_property": ([_H], _INT),
    "entity_property_get_id": ([_H, _OUT_TEXT], _INT),
    "entity_property_get_name": ([_H, _OUT_TEXT], _INT),
    "entity_property_get_description": ([_H, _OUT_TEXT], _INT),
    "entity_property_get_unit": ([_H, _OUT_TEXT], _INT),
    "entity_property_get_importance": ([_H, _OUT_TEXT], _INT),
    "entity_property_get_datatype": ([_H, _H], _INT),
    "entity_property_get_value": ([_H, _H], _INT),
    "entity_property_set_id": ([_H, _TEXT], _INT),
    "entity_property_set_name": ([_H, _TEXT], _INT),
    "entity_property_set_unit": ([_H, _TEXT], _INT),
    "entity_property_set_importance": ([_H, _TEXT], _INT),
    "entity_property_set_datatype": ([_H, _H], _INT),
    "entity_property_set_value": ([_H, _H], _INT),
    "entity_create_parent": ([_H], _INT),
    "entity_delete_parent": ([_H], _INT),
    "entity_parent_get_id": ([_H, _OUT_TEXT], _INT),
    "entity_parent_get_name": ([_H, _OUT_TEXT], _INT),
    "entity_parent_get_description": ([_H, _OUT_TEXT], _INT),
    "entity_parent_set_id": ([_H, _TEXT], _INT),
    "entity_parent_set_name": ([_H, _TEXT], _INT),
    "entity_message_get_code": ([_H, _OUT_INT], _INT),
    "entity_message_get_description": ([_H, _OUT_TEXT], _INT),
    # Data types.
    "entity_create_atomic_datatype": ([_H, _TEXT], _INT),
    "entity_create_atomic_list_datatype": ([_H, _TEXT], _INT),
    "entity_create_reference_datatype": ([_H, _TEXT], _INT),
    "entity_create_reference_list_datatype": ([_H, _TEXT], _INT),
    "entity_delete_datatype": ([_H], _INT),
    "entity_datatype_is_undefined": ([_H, _OUT_BOOL], _INT),
    "entity_datatype_is_reference": ([_H, _OUT_BOOL], _INT),
    "entity_datatype_is_list_of_atomic": ([_H, _OUT_BOOL], _INT),
    "entity_datatype_is_list_of_reference": ([_H, _OUT_BOOL], _INT),
    "entity_datatype_get_datatype_name": ([_H, _OUT_TEXT], _INT),
    # Values.
    "entity_create_int_value": ([_H, ctypes.c_int64], _INT),
    "entity_create_double_value": ([_H, ctypes.c_double], _INT),
    "entity_create_bool_value": ([_H, ctypes.c_bool], _INT),
    "entity_create_string_value": ([_H, _TEXT], _INT),
    "entity_create_int_vector_value": ([_H, ctypes.POINTER(ctypes.c_int64), _INT], _INT),
    "entity_create_double_vector_value": ([_H, ctypes.POINTER(ctypes.c_double), _INT], _INT),
    "entity_create_bool_vector_value": ([_H, ctypes.POINTER(ctypes.c_bool), _INT], _INT),
    "entity_create_string_vector_value": ([_H, ctypes.POINTER(ctypes.c_char_p), _INT], _INT),
    "entity_delete_value": ([_H], _INT),
    "entity_value_is_null": ([_H, _OUT_BOOL], _INT),
    "entity_value_is_string": ([_H, _OUT_BOOL], _INT),
    "entity_value_is_double": ([_H, _OUT_BOOL], _INT),
    "entity_value_is_integer": ([_H, _OUT_BOOL], _INT),
    "entity_value_is_bool": ([_H, _OUT_BOOL], _INT),
    "entity_value_is_vector": ([_H, _OUT_BOOL], _INT),
    "entity_value_get_as_string": ([_H, _OUT_TEXT], _INT),
    "entity_value_get_as_double": ([_H, ctypes.POINTER(ctypes.c_double)], _INT),
    "entity_value_get_as_integer": ([_H, ctypes.POINTER(ctypes.c_int64)], _INT),
    "entity_value_get_as_bool": ([_H, _OUT_BOOL], _INT),
    "entity_value_get_as_vector_size": ([_H, _OUT_INT], _INT),
    "entity_value_get_as_vector_at": ([_H, _H, _INT], _INT),
}


class Library:
    """The loaded C interface: ``lib.NAME(...)`` calls ``tarnwick_NAME``."""

    def __init__(self, path: str) -> None:
        try:
            self._cdll = ctypes.CDLL(path)
            self._pydll = ctypes.PyDLL(path)
        except OSError as error:
            raise LibraryNotFoundError(f"cannot load {path}: {error}") from error
        self.path = path
        # free() as the process resolves it, so that it matches the
        # library's malloc also when a sanitizer runtime replaces both.
        self._free = ctypes.CDLL(None).free
        self._free.argtypes = [ctypes.c_void_p]
        self._free.restype = None
        for name, (arguments, result) in _SIGNATURES.items():
            try:
                binding = self._cdll if name in _BLOCKING else self._pydll
                function = getattr(binding, "tarnwick_" + name)
            except AttributeError as error:
                raise LibraryNotFoundError(
                    f"{path} is not a matching libctarnwick: tarnwick_{name} is missing"
                ) from error
            function.argtypes = arguments
            function.restype = result
            setattr(self, name, function)

    def last_error(self) -> str:
        """The text of the last failing call on this thread."""
        text: Optional[bytes] = self.get_last_error_text()
        return text.decode("utf-8", errors="replace") if text else ""

    def description(self, code: int) -> str:
        text: Optional[bytes] = self.get_status_description(code)
        return text.decode("utf-8", errors="replace") if text else ""

    def __getattr__(self, name: str) -> Any:
        # Only reached for names not bound in __init__: a typing aid, so that
        # lib.NAME(...) type-checks as Any.
        raise AttributeError(name)

    def take_bytes(self, pointer: ctypes.c_void_p, length: int) -> bytes:
        """Copies a buffer of `length` bytes that the library handed out and
        frees it."""
        if not pointer.value:
            return b""
        try:
            return ctypes.string_at(pointer.value, length)
        finally:
            self._free(pointer)
            pointer.value = None

    def take_text(self, pointer: ctypes.c_void_p) -> str:
        """Copies a string that the library handed out and frees it."""
        if not pointer.value:
            return ""
        try:
            return ctypes.string_at(pointer.value).decode("utf-8", errors="replace")
        finally:
            self._free(pointer)
            pointer.value = None


_lock = threading.Lock()
_library: Optional[Library] = None
_requested_path: Optional[str] = None


def _own_prefixes() -> List[str]:
    """The directories that the package's own location implies: the copy a
    wheel carries (``tarnwick/_lib``), and the ``lib`` directory of the
    prefix the package was installed into (``P/lib/python3.../tarnwick`` or
    ``P/lib/python3/dist-packages/tarnwick`` under ``P``)."""
    package = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(package, "_lib")]
    parent = os.path.dirname(package)
    for _ in range(4):
        parent = os.path.dirname(parent)
        found.append(os.path.join(parent, "lib"))
    return found


def _candidates() -> List[str]:
    if _requested_path:
        return [_requested_path]
    explicit = os.environ.get("TARNWICK_LIBRARY")
    if explicit:
        return [explicit]
    own = [os.path.join(directory, LIBRARY_NAME) for directory in _own_prefixes()]
    prefixes: List[str] = []
    for prefix in (sys.prefix, sys.base_prefix, "/usr/local", "/opt/tarnwick"):
        if prefix not in prefixes:
            prefixes.append(prefix)
    # A copy that belongs to the package comes first; the loader's search
    # and the usual prefixes after it.
    return ([path for path in own if os.path.exists(path)] + [LIBRARY_NAME]
            + [os.path.join(prefix, "lib", LIBRARY_NAME) for prefix in prefixes])


def load_library(path: Optional[str] = None) -> Library:
    """Returns the loaded C interface, loading it on the first call.

    ``path`` names the library file explicitly; it counts only on the first
    call (the library is loaded once per process). Raises
    :class:`~tarnwick.LibraryNotFoundError` when no candidate loads.
    """
    global _library, _requested_path
    with _lock:
        if _library is not None:
            if path is not None and os.path.realpath(path) != os.path.realpath(_library.path):
                raise LibraryNotFoundError(
                    f"the library is loaded from {_library.path} already; cannot load {path}")
            return _library
        if path is not None:
            _requested_path = path
        errors = []
        for candidate in _candidates():
            try:
                _library = Library(candidate)
            except LibraryNotFoundError as error:
                errors.append(error.text)
                continue
            from . import _logging
            _logging.install(_library)
            return _library
        raise LibraryNotFoundError(
            "libctarnwick was not found (set TARNWICK_LIBRARY to its path): " + "; ".join(errors))
