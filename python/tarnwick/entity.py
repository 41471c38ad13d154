"""Entities, properties, parents, data types and values as plain Python
objects.

These objects own no memory of the library: a transaction copies them into
the library when a sub-request is added, and copies the server's answer out
into new objects, so they stay valid for as long as Python keeps them.

Values are Python values: ``None``, ``str``, ``int``, ``float``, ``bool``, or
a list of one of these. Role, importance and atomic data type names are the
library's upper-case names (``"RECORD"``, ``"OBLIGATORY"``, ``"DOUBLE"``).
"""

from __future__ import annotations

import array
import ctypes
import operator
import os
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Sequence, Union

from ._native import Handle, Library
from .exceptions import LocalFileError, TarnwickError, error_for

Scalar = Union[str, int, float, bool]
Value = Union[None, Scalar, List[Scalar]]

ROLES = ("UNSPECIFIED", "RECORD_TYPE", "RECORD", "PROPERTY", "FILE")
IMPORTANCES = ("UNSPECIFIED", "OBLIGATORY", "RECOMMENDED", "SUGGESTED", "FIX")
ATOMIC_DATA_TYPES = ("UNSPECIFIED", "TEXT", "DOUBLE", "DATETIME", "INTEGER", "BOOLEAN")


@dataclass(frozen=True)
class DataType:
    """A data type: an atomic type (``"DOUBLE"``) or a reference to a record
    type (by its name), either of them alone or as the element of a list."""

    name: str
    is_reference: bool = False
    is_list: bool = False

    @classmethod
    def atomic(cls, name: str) -> "DataType":
        return cls(name)

    @classmethod
    def reference(cls, record_type: str) -> "DataType":
        return cls(record_type, is_reference=True)

    @classmethod
    def list_of(cls, element: Union[str, "DataType"]) -> "DataType":
        element = element if isinstance(element, DataType) else cls(element)
        return cls(element.name, is_reference=element.is_reference, is_list=True)


@dataclass(frozen=True)
class Message:
    """A message that the server attached to an entity."""

    code: int
    description: str


@dataclass
class Parent:
    """A parent of an entity, named by id or by name."""

    id: str = ""
    name: str = ""
    description: str = ""


@dataclass
class Property:
    """A property of an entity, with its value."""

    name: str = ""
    value: Value = None
    id: str = ""
    description: str = ""
    unit: str = ""
    importance: str = "UNSPECIFIED"
    datatype: Union[DataType, str, None] = None


@dataclass
class Entity:
    """An entity: a record type, record, property or file.

    ``datatype`` and ``value`` belong to entities with role ``"PROPERTY"``.
    For a file entity, ``file_path`` is its path on the server and
    ``local_path`` the local file to upload with it (or the file a download
    wrote). ``errors``, ``warnings`` and ``infos`` are what the server said
    about the entity; ``version_id`` is set by the server.
    """

    name: str = ""
    role: str = "RECORD"
    id: str = ""
    description: str = ""
    unit: str = ""
    parents: List[Parent] = field(default_factory=list)
    properties: List[Property] = field(default_factory=list)
    datatype: Union[DataType, str, None] = None
    value: Value = None
    file_path: str = ""
    local_path: str = ""
    version_id: str = ""
    errors: List[Message] = field(default_factory=list)
    warnings: List[Message] = field(default_factory=list)
    infos: List[Message] = field(default_factory=list)

    if not TYPE_CHECKING:
        # An entity read from a result carries its parents, properties and
        # messages in their bulk form (``_raw``) and builds each list when it
        # is first read, so that a caller who reads only names and ids pays
        # nothing for the rest. Only reached for attributes not yet set.
        def __getattr__(self, name):
            decode = _LAZY_FIELDS.get(name)
            raw = self.__dict__.get("_raw") if decode is not None else None
            if raw is None:
                raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")
            value = decode(raw)
            self.__dict__[name] = value
            return value

    def property(self, name: str) -> Optional[Property]:
        """The first property called ``name``, or None."""
        for prop in self.properties:
            if prop.name == name:
                return prop
        return None

    def __getitem__(self, name: str) -> Value:
        """The value of the first property called ``name`` (KeyError if none)."""
        prop = self.property(name)
        if prop is None:
            raise KeyError(name)
        return prop.value


# ---- Conversion to and from the library's objects ----------------------------


def _check(lib: Library, code: int, what: str) -> None:
    """Raises the exception for a failed C call, with the library's reason
    (read on this thread right after the call)."""
    if code > 0:
        raise error_for(code, f"{what}: {lib.last_error() or lib.description(code)}")


def encode(text: str, what: str = "text") -> bytes:
    """`text` as the NUL-terminated UTF-8 the C interface takes; ValueError
    for an embedded NUL, which C would silently cut the text at (the same
    check as open() makes)."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be str, not {type(text).__name__}")
    if "\0" in text:
        raise ValueError(f"embedded null character in {what}")
    return text.encode()


def encode_path(path: "Union[str, os.PathLike[str]]", what: str = "path") -> bytes:
    """A local path for the C interface; ValueError for an embedded NUL."""
    data = os.fsencode(path)
    if b"\0" in data:
        raise ValueError(f"embedded null byte in {what}")
    return data


def _text(lib: Library, getter: Callable[..., int], handle: Handle) -> str:
    pointer = ctypes.c_void_p()
    _check(lib, getter(ctypes.byref(handle), ctypes.byref(pointer)), getter.__name__)
    return lib.take_text(pointer)


def _flag(lib: Library, getter: Callable[..., int], handle: Handle) -> bool:
    out = ctypes.c_bool(False)
    _check(lib, getter(ctypes.byref(handle), ctypes.byref(out)), getter.__name__)
    return out.value


def _count(lib: Library, getter: Callable[..., int], handle: Handle) -> int:
    out = ctypes.c_int(0)
    _check(lib, getter(ctypes.byref(handle), ctypes.byref(out)), getter.__name__)
    return out.value


class Owned:
    """An owned handle, deleted when the ``with`` block ends."""

    def __init__(self, lib: Library, create: Callable[..., int], delete: Callable[..., int],
                 *arguments: Any) -> None:
        self.handle = Handle()
        self._delete = delete
        _check(lib, create(ctypes.byref(self.handle), *arguments), create.__name__)

    def __enter__(self) -> Handle:
        return self.handle

    def __exit__(self, *exception: object) -> None:
        self._delete(ctypes.byref(self.handle))


def _new_value(lib: Library, value: Value) -> Owned:
    """An owned value handle holding `value`."""
    delete = lib.entity_delete_value
    if isinstance(value, bool):
        return Owned(lib, lib.entity_create_bool_value, delete, value)
    if isinstance(value, int):
        return Owned(lib, lib.entity_create_int_value, delete, value)
    if isinstance(value, float):
        return Owned(lib, lib.entity_create_double_value, delete, value)
    if isinstance(value, str):
        return Owned(lib, lib.entity_create_string_value, delete, encode(value, "a value"))
    if isinstance(value, (list, tuple)):
        elements: List[Any] = list(value)
        size = len(elements)
        if all(isinstance(e, bool) for e in elements) and elements:
            return Owned(lib, lib.entity_create_bool_vector_value, delete,
                         (ctypes.c_bool * size)(*elements), size)
        if all(isinstance(e, int) and not isinstance(e, bool) for e in elements):
            return Owned(lib, lib.entity_create_int_vector_value, delete,
                         (ctypes.c_int64 * size)(*elements), size)
        if all(isinstance(e, (int, float)) and not isinstance(e, bool) for e in elements):
            return Owned(lib, lib.entity_create_double_vector_value, delete,
                         (ctypes.c_double * size)(*elements), size)
        if all(isinstance(e, str) for e in elements):
            return Owned(lib, lib.entity_create_string_vector_value, delete,
                         (ctypes.c_char_p * size)(*[encode(e, "a value") for e in elements]),
                         size)
        raise TypeError("a list value holds elements of one kind: str, int, float or bool")
    raise TypeError(f"not a value: {value!r} (use None, str, int, float, bool or a list)")


def _new_datatype(lib: Library, datatype: Union[DataType, str]) -> Owned:
    if isinstance(datatype, str):
        datatype = DataType(datatype)
    if datatype.is_reference:
        create = (lib.entity_create_reference_list_datatype
                  if datatype.is_list else lib.entity_create_reference_datatype)
    else:
        create = (lib.entity_create_atomic_list_datatype
                  if datatype.is_list else lib.entity_create_atomic_datatype)
    return Owned(lib, create, lib.entity_delete_datatype, encode(datatype.name, "a data type"))


def _read_value(lib: Library, handle: Handle) -> Value:
    if _flag(lib, lib.entity_value_is_null, handle):
        return None
    if _flag(lib, lib.entity_value_is_vector, handle):
        elements: List[Any] = []
        for index in range(_count(lib, lib.entity_value_get_as_vector_size, handle)):
            element = Handle()
            _check(lib, lib.entity_value_get_as_vector_at(ctypes.byref(handle),
                                                          ctypes.byref(element), index),
                   "entity_value_get_as_vector_at")
            elements.append(_read_value(lib, element))
        return elements
    if _flag(lib, lib.entity_value_is_string, handle):
        return _text(lib, lib.entity_value_get_as_string, handle)
    if _flag(lib, lib.entity_value_is_bool, handle):
        return _flag(lib, lib.entity_value_get_as_bool, handle)
    if _flag(lib, lib.entity_value_is_integer, handle):
        out = ctypes.c_int64(0)
        _check(lib, lib.entity_value_get_as_integer(ctypes.byref(handle), ctypes.byref(out)),
               "entity_value_get_as_integer")
        return out.value
    if _flag(lib, lib.entity_value_is_double, handle):
        real = ctypes.c_double(0)
        _check(lib, lib.entity_value_get_as_double(ctypes.byref(handle), ctypes.byref(real)),
               "entity_value_get_as_double")
        return real.value
    return None


def _read_datatype(lib: Library, handle: Handle) -> Optional[DataType]:
    if _flag(lib, lib.entity_datatype_is_undefined, handle):
        return None
    name = _text(lib, lib.entity_datatype_get_datatype_name, handle)
    is_list = (_flag(lib, lib.entity_datatype_is_list_of_atomic, handle)
               or _flag(lib, lib.entity_datatype_is_list_of_reference, handle))
    is_reference = (_flag(lib, lib.entity_datatype_is_reference, handle)
                    or _flag(lib, lib.entity_datatype_is_list_of_reference, handle))
    return DataType(name, is_reference=is_reference, is_list=is_list)


def _borrowed(lib: Library, getter: Callable[..., int], owner: Handle, *index: int) -> Handle:
    part = Handle()
    _check(lib, getter(ctypes.byref(owner), ctypes.byref(part), *index), getter.__name__)
    return part


def _read_messages(lib: Library, handle: Handle, size: Callable[..., int],
                   get: Callable[..., int]) -> List[Message]:
    messages = []
    for index in range(_count(lib, size, handle)):
        message = _borrowed(lib, get, handle, index)
        code = _count(lib, lib.entity_message_get_code, message)
        messages.append(Message(code, _text(lib, lib.entity_message_get_description, message)))
    return messages


def read_entity(lib: Library, handle: Handle) -> Entity:
    """A Python copy of the library's entity that `handle` wraps."""
    entity = Entity(
        name=_text(lib, lib.entity_entity_get_name, handle),
        role=_text(lib, lib.entity_entity_get_role, handle),
        id=_text(lib, lib.entity_entity_get_id, handle),
        description=_text(lib, lib.entity_entity_get_description, handle),
        unit=_text(lib, lib.entity_entity_get_unit, handle),
        version_id=_text(lib, lib.entity_entity_get_version_id, handle),
        local_path=_text(lib, lib.entity_entity_get_local_path, handle),
        file_path=_text(lib, lib.entity_entity_get_file_path, handle),
    )
    for index in range(_count(lib, lib.entity_entity_get_parents_size, handle)):
        parent = _borrowed(lib, lib.entity_entity_get_parent, handle, index)
        entity.parents.append(Parent(
            id=_text(lib, lib.entity_parent_get_id, parent),
            name=_text(lib, lib.entity_parent_get_name, parent),
            description=_text(lib, lib.entity_parent_get_description, parent)))
    for index in range(_count(lib, lib.entity_entity_get_properties_size, handle)):
        prop = _borrowed(lib, lib.entity_entity_get_property, handle, index)
        entity.properties.append(Property(
            name=_text(lib, lib.entity_property_get_name, prop),
            value=_read_value(lib, _borrowed(lib, lib.entity_property_get_value, prop)),
            id=_text(lib, lib.entity_property_get_id, prop),
            description=_text(lib, lib.entity_property_get_description, prop),
            unit=_text(lib, lib.entity_property_get_unit, prop),
            importance=_text(lib, lib.entity_property_get_importance, prop),
            datatype=_read_datatype(lib, _borrowed(lib, lib.entity_property_get_datatype, prop))))
    if entity.role == "PROPERTY":
        entity.datatype = _read_datatype(lib, _borrowed(lib, lib.entity_entity_get_datatype,
                                                        handle))
        entity.value = _read_value(lib, _borrowed(lib, lib.entity_entity_get_value, handle))
    entity.errors = _read_messages(lib, handle, lib.entity_entity_get_errors_size,
                                   lib.entity_entity_get_error)
    entity.warnings = _read_messages(lib, handle, lib.entity_entity_get_warnings_size,
                                     lib.entity_entity_get_warning)
    entity.infos = _read_messages(lib, handle, lib.entity_entity_get_infos_size,
                                  lib.entity_entity_get_info)
    return entity


def _set(lib: Library, setter: Callable[..., int], handle: Handle, text: str) -> None:
    _check(lib, setter(ctypes.byref(handle), encode(text, setter.__name__)), setter.__name__)


def _fill_property(lib: Library, handle: Handle, prop: Property) -> None:
    if prop.id:
        _set(lib, lib.entity_property_set_id, handle, prop.id)
    if prop.name:
        _set(lib, lib.entity_property_set_name, handle, prop.name)
    if prop.unit:
        _set(lib, lib.entity_property_set_unit, handle, prop.unit)
    if prop.importance and prop.importance != "UNSPECIFIED":
        _set(lib, lib.entity_property_set_importance, handle, prop.importance)
    if prop.datatype is not None:
        with _new_datatype(lib, prop.datatype) as datatype:
            _check(lib, lib.entity_property_set_datatype(ctypes.byref(handle),
                                                         ctypes.byref(datatype)),
                   "entity_property_set_datatype")
    if prop.value is not None:
        with _new_value(lib, prop.value) as value:
            _check(lib, lib.entity_property_set_value(ctypes.byref(handle), ctypes.byref(value)),
                   "entity_property_set_value")


def new_entity(lib: Library, entity: Entity) -> Owned:
    """An owned entity handle with the content of `entity` (for a
    transaction to copy). Raises TarnwickError for content the library
    refuses, ValueError/TypeError for what cannot be expressed."""
    owned = Owned(lib, lib.entity_create_entity, lib.entity_delete_entity)
    handle = owned.handle
    try:
        if entity.role not in ROLES:
            raise ValueError(f"unknown role {entity.role!r}; one of {', '.join(ROLES)}")
        _check(lib, lib.entity_entity_set_role(ctypes.byref(handle), encode(entity.role, "role")),
               "role")
        if entity.id:
            _set(lib, lib.entity_entity_set_id, handle, entity.id)
        for setter, text in ((lib.entity_entity_set_name, entity.name),
                             (lib.entity_entity_set_description, entity.description),
                             (lib.entity_entity_set_unit, entity.unit),
                             (lib.entity_entity_set_file_path, entity.file_path)):
            if text:
                _set(lib, setter, handle, text)
        if entity.local_path:
            code = lib.entity_entity_set_local_path(
                ctypes.byref(handle), encode_path(entity.local_path, "local_path"))
            if code > 0:
                raise LocalFileError(code, f"{entity.local_path}: "
                                     f"{lib.last_error() or lib.description(code)}",
                                     os.fspath(entity.local_path))
        if entity.datatype is not None:
            with _new_datatype(lib, entity.datatype) as datatype:
                _check(lib, lib.entity_entity_set_datatype(ctypes.byref(handle),
                                                           ctypes.byref(datatype)), "datatype")
        if entity.value is not None:
            with _new_value(lib, entity.value) as value:
                _check(lib, lib.entity_entity_set_value(ctypes.byref(handle),
                                                        ctypes.byref(value)), "value")
        for parent in entity.parents:
            with Owned(lib, lib.entity_create_parent, lib.entity_delete_parent) as own:
                if parent.id:
                    _set(lib, lib.entity_parent_set_id, own, parent.id)
                if parent.name:
                    _set(lib, lib.entity_parent_set_name, own, parent.name)
                _check(lib, lib.entity_entity_append_parent(ctypes.byref(handle),
                                                            ctypes.byref(own)), "parent")
        for prop in entity.properties:
            with Owned(lib, lib.entity_create_property, lib.entity_delete_property) as own:
                _fill_property(lib, own, prop)
                _check(lib, lib.entity_entity_append_property(ctypes.byref(handle),
                                                              ctypes.byref(own)), "property")
    except (TarnwickError, ValueError, TypeError):
        lib.entity_delete_entity(ctypes.byref(handle))
        raise
    return owned


# ---- The bulk form of the C interface (one JSON text per result or batch) ----

_DATA_TYPES: "dict[tuple[str, bool, bool], DataType]" = {}


def _data_type_from(fields: Optional[List[Any]]) -> Optional[DataType]:
    if fields is None:
        return None
    key = (fields[0], fields[1], fields[2])
    found = _DATA_TYPES.get(key)
    if found is None:
        found = _DATA_TYPES[key] = DataType(*key)
    return found


def _messages_from(fields: List[List[Any]]) -> List[Message]:
    return [Message(code, description) for code, description in fields]


def _properties_from(fields: List[Any]) -> List[Property]:
    return [Property(p[1], p[6], p[0], p[2], p[3], p[4], _data_type_from(p[5]))
            for p in fields[11]]


def _parents_from(fields: List[Any]) -> List[Parent]:
    return [Parent(*parent) for parent in fields[10]]


_LAZY_FIELDS: "dict[str, Callable[[List[Any]], List[Any]]]" = {
    "parents": _parents_from,
    "properties": _properties_from,
    "errors": lambda fields: _messages_from(fields[12]) if fields[12] else [],
    "warnings": lambda fields: _messages_from(fields[13]) if fields[13] else [],
    "infos": lambda fields: _messages_from(fields[14]) if fields[14] else [],
}

_new_entity = object.__new__
_scalar_fields = operator.itemgetter(1, 5, 0, 2, 3, 7, 6, 4)
_SCALAR_NAMES = ("name", "role", "id", "description", "unit", "file_path", "local_path",
                 "version_id")


def entity_from_json(fields: List[Any]) -> Entity:
    """An entity from its bulk form (see "Bulk results and batches" in
    ctarnwick.h); its lists are built when first read."""
    entity: Entity = _new_entity(Entity)
    state = dict(zip(_SCALAR_NAMES, _scalar_fields(fields)))
    if fields[5] == "PROPERTY":
        state["datatype"] = _data_type_from(fields[8])
        state["value"] = fields[9]
    else:
        state["datatype"] = state["value"] = None
    state["_raw"] = fields
    entity.__dict__ = state
    return entity


_SCALARS = (str, int, float)


def _check_value(value: Value, what: str) -> None:
    if value is None or isinstance(value, _SCALARS):
        return
    if isinstance(value, (list, tuple)):
        elements = list(value)
        if elements:
            if all(isinstance(e, bool) for e in elements):
                return
            if all(isinstance(e, str) for e in elements):
                return
            if all(isinstance(e, (int, float)) and not isinstance(e, bool) for e in elements):
                return
            raise TypeError("a list value holds elements of one kind: str, int, float or bool")
        return
    raise TypeError(f"not a value: {value!r} (use None, str, int, float, bool or a list)")


def _list_value(value: Value) -> Value:
    # A list of ints and floats is a list of doubles.
    if isinstance(value, (list, tuple)):
        elements = list(value)
        if (any(isinstance(e, float) for e in elements)
                and not all(isinstance(e, float) for e in elements)):
            return [float(e) for e in elements]
        return elements
    return value


# ---- The packed form of a batch to insert (see "Packed batches" in ctarnwick.h)

_NULL, _INTEGER, _REAL, _BOOLEAN, _TEXT, _LIST = range(6)
_SCALAR_KINDS = {int: _INTEGER, float: _REAL, bool: _BOOLEAN, str: _TEXT}


def _pack_datatype(datatype: Union[DataType, str, None], numbers: List[int],
                   texts: List[str]) -> None:
    if datatype is None:
        numbers.append(0)
    elif isinstance(datatype, str):
        numbers.append(1)
        texts.append(datatype)
    else:
        numbers.append((3 if datatype.is_list else 1) + (1 if datatype.is_reference else 0))
        texts.append(datatype.name)


def _pack_value(value: Value, numbers: List[int], reals: List[float],
                texts: List[str]) -> None:
    kind = _SCALAR_KINDS.get(type(value))
    if kind is None:
        if value is None:
            numbers.append(_NULL)
            return
        for scalar, scalar_kind in _SCALAR_KINDS.items():
            if isinstance(value, scalar):  # a subclass of a scalar type
                kind = scalar_kind
                value = scalar(value)
                break
    if kind == _TEXT:
        numbers.append(_TEXT)
        texts.append(value)  # type: ignore[arg-type]
    elif kind == _REAL:
        numbers.append(_REAL)
        reals.append(value)  # type: ignore[arg-type]
    elif kind is not None:
        numbers.append(kind)
        numbers.append(int(value))  # type: ignore[arg-type]
    else:
        _check_value(value, "value")
        elements: List[Any] = list(_list_value(value))  # type: ignore[arg-type]
        if not elements or isinstance(elements[0], str):
            numbers.extend((_LIST, _TEXT, len(elements)))
            texts.extend(elements)
        elif isinstance(elements[0], bool):
            numbers.extend((_LIST, _BOOLEAN, len(elements)))
            numbers.extend(int(e) for e in elements)
        elif isinstance(elements[0], float):
            numbers.extend((_LIST, _REAL, len(elements)))
            reals.extend(elements)
        else:
            numbers.extend((_LIST, _INTEGER, len(elements)))
            numbers.extend(int(e) for e in elements)


def entities_to_packed(
        entities: "Sequence[Entity]") -> "tuple[bytes, array.array[int], array.array[float]]":
    """The packed form of a batch to insert: its texts, numbers and reals.
    ValueError/TypeError for what the library cannot take (an embedded NUL,
    an integer beyond 64 bits, a value of another type)."""
    texts: List[str] = []
    numbers: List[int] = []
    reals: List[float] = []
    add_texts = texts.extend
    add_number = numbers.append
    for entity in entities:
        if entity.role not in ROLES:
            raise ValueError(f"unknown role {entity.role!r}; one of {', '.join(ROLES)}")
        local_path = os.fspath(entity.local_path) if entity.local_path else ""
        if local_path:
            if not os.path.exists(local_path):
                raise LocalFileError(34, f"{local_path}: the file does not exist", local_path)
            if os.path.isdir(local_path):
                raise LocalFileError(33, f"{local_path} is a directory", local_path)
        add_texts((entity.id, entity.name, entity.description, entity.unit, entity.role,
                   local_path, entity.file_path))
        _pack_datatype(entity.datatype, numbers, texts)
        _pack_value(entity.value, numbers, reals, texts)
        parents = entity.parents
        add_number(len(parents))
        for parent in parents:
            add_texts((parent.id, parent.name))
        properties = entity.properties
        add_number(len(properties))
        for prop in properties:
            add_texts((prop.id, prop.name, prop.description, prop.unit, prop.importance))
            datatype = prop.datatype
            if datatype is None:
                add_number(0)
            else:
                _pack_datatype(datatype, numbers, texts)
            # Inline for the common cases, a text, a real or an integer.
            value = prop.value
            kind = type(value)
            if kind is str:
                add_number(_TEXT)
                texts.append(value)  # type: ignore[arg-type]
            elif kind is float:
                add_number(_REAL)
                reals.append(value)  # type: ignore[arg-type]
            elif kind is int:
                add_number(_INTEGER)
                add_number(value)  # type: ignore[arg-type]
            else:
                _pack_value(value, numbers, reals, texts)
    texts.append("")  # so that the last text ends with a NUL as well
    try:
        joined = "\0".join(texts)
    except TypeError as error:
        raise TypeError(f"a text field of an entity is not str: {error}") from None
    if joined.count("\0") != len(texts) - 1:
        raise ValueError("embedded null character in an entity")
    try:
        packed_numbers = array.array("q", numbers)
    except OverflowError:
        raise ValueError("an integer value does not fit into 64 bits") from None
    return joined.encode(), packed_numbers, array.array("d", reals)
