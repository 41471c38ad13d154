"""The whole flow against the test server: version, insert, query (FIND,
COUNT, SELECT), update, delete, upload and download byte for byte."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import tarnwick
from tarnwick import DataType, Entity, Parent, Property


@pytest.fixture()
def connection() -> tarnwick.Connection:
    return tarnwick.connect()


def test_versions_of_the_library_and_the_server(connection: tarnwick.Connection) -> None:
    assert str(tarnwick.library_version()) == "0.3.0"
    version = connection.server_version()
    assert (version.major, version.minor, version.patch) == (0, 9, 0)
    assert str(version) == "0.9.0+tarnwick-testserver"
    assert str(tarnwick.connect("secure").server_version()) == str(version)


def test_connections_by_name_and_by_address(servers: dict) -> None:
    assert tarnwick.connect("plain").server_version().minor == 9
    with tarnwick.connect(host="127.0.0.1", port=servers["plain"].port, tls=False) as own:
        assert own.server_version().build == "tarnwick-testserver"
    with pytest.raises(tarnwick.TarnwickError, match="closed"):
        own.server_version()


def test_insert_retrieve_query_update_and_delete(connection: tarnwick.Connection) -> None:
    kind = Entity(name="PyInstrument", role="RECORD_TYPE", description="an instrument")
    weight = Entity(name="py_weight", role="PROPERTY", unit="kg", datatype=DataType("DOUBLE"),
                    value=1.5)
    records = [
        Entity(name=f"instrument-{i}", parents=[Parent(name="PyInstrument")],
               properties=[Property(name="size", value=i * 10),
                           Property(name="label", value=f"no. {i}", importance="OBLIGATORY"),
                           Property(name="tags", value=["a", "b"][:i])])
        for i in range(1, 3)
    ]
    ids = connection.insert(kind, weight, *records)
    assert len(ids) == 4 and len(set(ids)) == 4
    assert [kind.id, weight.id] == ids[:2] and kind.version_id

    found = connection.retrieve(ids[3], ids[1])
    assert [entity.id for entity in found] == [ids[3], ids[1]]
    second, prop = found
    assert second.name == "instrument-2" and second.role == "RECORD"
    assert second.parents[0].name == "PyInstrument"
    assert second["size"] == 20 and second["tags"] == ["a", "b"]
    assert second.property("label").importance == "OBLIGATORY"
    assert (prop.role, prop.unit, prop.value, prop.datatype) == ("PROPERTY", "kg", 1.5,
                                                                 DataType("DOUBLE"))

    found = connection.query("FIND PyInstrument")
    assert sorted(entity.id for entity in found) == sorted([ids[0], ids[2], ids[3]])
    assert connection.query("COUNT PyInstrument") == 3
    rows = connection.query("SELECT name, size FROM PyInstrument")
    assert rows == [("PyInstrument", None), ("instrument-1", 10), ("instrument-2", 20)]
    assert connection.query("SELECT name, size FROM PyInstrument", dicts=True)[2] == {
        "name": "instrument-2", "size": 20}

    second.description = "changed"
    second.properties[0].value = 21
    connection.update(second)
    changed = connection.retrieve(second.id)[0]
    assert changed.description == "changed" and changed["size"] == 21

    deleted = connection.delete(*ids)
    assert [entity.id for entity in deleted] == ids
    assert all(entity.infos for entity in deleted)
    assert connection.query("COUNT PyInstrument") == 0


class _Text(str):
    pass


def test_a_batch_keeps_every_kind_of_value(connection: tarnwick.Connection) -> None:
    values = [7, -2 ** 63, 2.5, True, False, "text é", "", _Text("sub"), ["a", "b"], [1, 2, 3],
              [1, 2.5], [True, False], [0.5, 1.5], []]
    kind = Entity(name="py_batch_kind", role="RECORD_TYPE", description="a kind")
    record = Entity(name="py_batch_record", unit="u", parents=[Parent(name="py_batch_kind")],
                    properties=[Property(f"p{i}", value) for i, value in enumerate(values)]
                    + [Property("typed", 3, unit="m", importance="OBLIGATORY",
                                datatype=DataType("INTEGER"))])
    connection.insert(kind, record)
    [back] = connection.retrieve(record.id)
    assert (back.name, back.unit, [p.name for p in back.parents]) == (
        "py_batch_record", "u", ["py_batch_kind"])
    expected = [7, -2 ** 63, 2.5, True, False, "text é", None, "sub", ["a", "b"], [1, 2, 3],
                [1.0, 2.5], [True, False], [0.5, 1.5], []]
    got = [back[f"p{i}"] for i in range(len(values))]
    assert got[:6] == expected[:6] and got[7:] == expected[7:] and got[6] in ("", None)
    typed = back.property("typed")
    assert typed is not None
    assert (typed.value, typed.unit, typed.importance) == (3, "m", "OBLIGATORY")
    assert typed.datatype == DataType("INTEGER")


@pytest.mark.parametrize("entity, error", [
    (Entity(name="big", properties=[Property("p", 2 ** 63)]), ValueError),
    (Entity(name=3), TypeError),  # type: ignore[arg-type]
    (Entity(name="mixed", properties=[Property("p", [1, "a"])]), TypeError),
    (Entity(name="odd", properties=[Property("p", object())]), TypeError),  # type: ignore[arg-type]
    (Entity(name="chair", role="CHAIR"), ValueError),
])
def test_a_batch_that_cannot_be_packed_adds_nothing(connection: tarnwick.Connection,
                                                    entity: Entity, error: type) -> None:
    with pytest.raises(error):
        connection.insert(Entity(name="py_never_inserted"), entity)
    assert connection.count("COUNT py_never_inserted") == 0


def test_upload_and_download_byte_for_byte(connection: tarnwick.Connection,
                                           tmp_path: Path) -> None:
    content = bytes((i * 7) % 256 for i in range(10_000)) * 3  # several chunks
    source = tmp_path / "upload.bin"
    source.write_bytes(content)
    file_id = connection.upload(source, "/python/upload.bin")
    retrieved = connection.retrieve(file_id)[0]
    assert (retrieved.role, retrieved.name) == ("FILE", "upload.bin")
    assert retrieved.file_path == "/python/upload.bin"

    target = tmp_path / "download.bin"
    target.write_bytes(b"old content, longer than nothing")
    entity = connection.download(file_id, target)
    assert target.read_bytes() == content
    assert entity.local_path == os.fspath(target)


def test_a_transaction_with_several_sub_requests(connection: tarnwick.Connection) -> None:
    ids = connection.insert(Entity(name="py-batch"), Entity(name="py-batch"))
    with connection.transaction() as transaction:
        assert transaction.status == -2
        transaction.retrieve(*ids)
        assert transaction.status == -3
        entities = transaction.execute()
        assert [entity.id for entity in entities] == ids
        assert transaction.status == 0
        assert transaction.status_text == "The action was successful"
        assert transaction.entities == entities
    # Closed with the block: the library's transaction is gone, the copies stay.
    with pytest.raises(tarnwick.TarnwickError, match="closed"):
        transaction.status
    assert transaction.entities[0].id == ids[0]


def test_asynchronous_execution(connection: tarnwick.Connection) -> None:
    [record] = connection.insert(Entity(name="py-async"))
    with connection.transaction() as transaction:
        transaction.retrieve(record).execute_async()
        assert transaction.status in (-1, 0)
        assert [entity.id for entity in transaction.wait()] == [record]
        assert transaction.status == 0
