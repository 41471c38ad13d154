"""Access-control lists of entities, read and stored through
:meth:`tarnwick.Connection.retrieve_acls` and
:meth:`tarnwick.Connection.update_acls`.

Permission names are the library's upper-case names (``"RETRIEVE_ENTITY"``,
``"DELETE"``, ``"UPDATE_DESCRIPTION"``, ...), capability names
``"DELETE"``, list permissions ``"EDIT_ACL"`` and ``"EDIT_PRIORITY_ACL"``.
"""

from __future__ import annotations

import ctypes
import threading
from dataclasses import dataclass, field
from typing import Iterable, List

from ._native import Handle, Library
from .entity import _check, _count, _flag, _text, encode
from .exceptions import error_for

# As in connection.py (which imports this module late).
_EXECUTING = -1
_WAIT_SLICE_MS = 100


@dataclass
class PermissionRule:
    """A rule of a list: the ``role`` it is for, whether it grants (or
    denies) its ``permissions`` and ``capabilities``, and whether it is a
    priority rule."""

    role: str
    grant: bool = True
    permissions: List[str] = field(default_factory=list)
    capabilities: List[str] = field(default_factory=list)
    priority: bool = False


@dataclass
class Acl:
    """The access-control list of the entity ``entity_id``: its rules in
    order, and ``permission``, what the caller may do with the list (as the
    server reported it; ignored when storing)."""

    entity_id: str
    rules: List[PermissionRule] = field(default_factory=list)
    permission: str = ""


def _names(lib: Library, rule: Handle, size: str, get: str) -> List[str]:
    names = []
    for index in range(_count(lib, getattr(lib, size), rule)):
        pointer = ctypes.c_void_p()
        _check(lib, getattr(lib, get)(ctypes.byref(rule), ctypes.byref(pointer), index), get)
        names.append(lib.take_text(pointer))
    return names


def _read(lib: Library, handle: Handle) -> Acl:
    acl = Acl(_text(lib, lib.acl_acl_get_entity_id, handle),
              permission=_text(lib, lib.acl_acl_get_permission, handle))
    for index in range(_count(lib, lib.acl_acl_get_rules_size, handle)):
        rule = Handle()
        _check(lib, lib.acl_acl_get_rule(ctypes.byref(handle), ctypes.byref(rule), index), "rule")
        acl.rules.append(PermissionRule(
            _text(lib, lib.acl_permission_rule_get_role, rule),
            _flag(lib, lib.acl_permission_rule_get_grant, rule),
            _names(lib, rule, "acl_permission_rule_get_permissions_size",
                   "acl_permission_rule_get_permission"),
            _names(lib, rule, "acl_permission_rule_get_capabilities_size",
                   "acl_permission_rule_get_capability"),
            _flag(lib, lib.acl_permission_rule_get_priority, rule)))
    return acl


class _AclTransaction:
    def __init__(self, lib: Library, connection: Handle) -> None:
        self.lib = lib
        self.handle = Handle()
        _check(lib, lib.connection_connection_create_acl_transaction(
            ctypes.byref(connection), ctypes.byref(self.handle)), "ACL transaction")

    def __enter__(self) -> "_AclTransaction":
        return self

    def __exit__(self, *exception: object) -> None:
        self.lib.transaction_delete_acl_transaction(ctypes.byref(self.handle))

    def add(self, code: int, what: str) -> None:
        if code > 0:
            raise error_for(code, f"{what}: {self.lib.last_error() or self.lib.description(code)}")

    def execute(self) -> None:
        # With the interpreter lock released; on the main thread in slices,
        # so that a signal's exception (Ctrl-C) cancels the call and passes
        # on, as for transactions.
        handle = ctypes.byref(self.handle)
        lib = self.lib
        if threading.current_thread() is not threading.main_thread():
            code = lib.transaction_acl_transaction_execute(handle)
        else:
            code = lib.transaction_acl_transaction_execute_asynchronously(handle)
            if code <= 0:
                out = ctypes.c_int(_EXECUTING)
                try:
                    while out.value == _EXECUTING:
                        _check(lib, lib.transaction_acl_transaction_wait_for_it_for(
                            handle, _WAIT_SLICE_MS, ctypes.byref(out)), "wait")
                except BaseException:
                    lib.transaction_acl_transaction_cancel(handle)
                    raise
                code = out.value
        if code > 0:
            raise error_for(code, lib.last_error() or lib.description(code))


def retrieve_acls(lib: Library, connection: Handle, ids: Iterable[str]) -> List[Acl]:
    with _AclTransaction(lib, connection) as transaction:
        for id in ids:
            transaction.add(lib.transaction_acl_transaction_retrieve_acl(
                ctypes.byref(transaction.handle), encode(str(id), "id")), f"retrieve ACL {id}")
        transaction.execute()
        size = _count(lib, lib.transaction_acl_transaction_get_acls_size, transaction.handle)
        acls = []
        for index in range(size):
            acl = Handle()
            _check(lib, lib.transaction_acl_transaction_get_acl(
                ctypes.byref(transaction.handle), ctypes.byref(acl), index), "ACL")
            acls.append(_read(lib, acl))
        return acls


def update_acls(lib: Library, connection: Handle, acls: Iterable[Acl]) -> None:
    with _AclTransaction(lib, connection) as transaction:
        for acl in acls:
            handle = Handle()
            _check(lib, lib.acl_create_acl(ctypes.byref(handle), encode(acl.entity_id, "entity_id")),
                   "ACL")
            try:
                for rule in acl.rules:
                    own = Handle()
                    _check(lib, lib.acl_create_permission_rule(
                        ctypes.byref(own), encode(rule.role, "role"), bool(rule.grant)), "rule")
                    try:
                        if rule.priority:
                            _check(lib, lib.acl_permission_rule_set_priority(ctypes.byref(own),
                                                                             True), "priority")
                        for name in rule.permissions:
                            _check(lib, lib.acl_permission_rule_add_permission(
                                ctypes.byref(own), encode(name, "permission")), "permission")
                        for name in rule.capabilities:
                            _check(lib, lib.acl_permission_rule_add_capability(
                                ctypes.byref(own), encode(name, "capability")), "capability")
                        _check(lib, lib.acl_acl_append_rule(ctypes.byref(handle),
                                                            ctypes.byref(own)), "rule")
                    finally:
                        lib.acl_delete_permission_rule(ctypes.byref(own))
                transaction.add(lib.transaction_acl_transaction_update_acl(
                    ctypes.byref(transaction.handle), ctypes.byref(handle)),
                    f"update ACL {acl.entity_id}")
            finally:
                lib.acl_delete_acl(ctypes.byref(handle))
        transaction.execute()
