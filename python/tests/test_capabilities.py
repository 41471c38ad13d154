"""What the C++ library can do, from Python: per-call timeouts, retry
settings, progress callbacks that can stop a transfer, parallel transfers of
several files per call, access-control lists, the reason of every failure,
and refusals of what C cannot carry (embedded NULs, ports out of range)."""

from __future__ import annotations

import builtins
import time
from pathlib import Path
from typing import List

import pytest

import tarnwick
from tarnwick import Entity, FileProgress, RetryPolicy


def test_a_per_call_timeout_raises_timeout_error() -> None:
    silent = tarnwick.connect("silent")
    start = time.monotonic()
    with pytest.raises(tarnwick.TimeoutError) as caught:
        silent.retrieve("1", timeout=0.3)
    assert 0.25 < time.monotonic() - start < 5
    assert caught.value.code == 4
    assert isinstance(caught.value, builtins.TimeoutError)
    with pytest.raises(builtins.TimeoutError):
        silent.find("FIND x", timeout=0.1)


def test_retry_settings_repeat_a_reading_call(servers: dict) -> None:
    policy = RetryPolicy(max_attempts=3, initial_backoff=0.1, max_backoff=1.0, multiplier=2.0,
                         jitter=0.0)
    down = tarnwick.connect(host="127.0.0.1", port=1, tls=False)
    start = time.monotonic()
    with pytest.raises(tarnwick.ConnectionError):
        down.retrieve("1", retry=policy)
    # Two pauses, 0.1 s and 0.2 s, between three attempts.
    assert time.monotonic() - start >= 0.29
    configured = tarnwick.connect(host="127.0.0.1", port=1, tls=False, retry=policy)
    start = time.monotonic()
    with pytest.raises(builtins.ConnectionError):
        configured.count("COUNT x")
    assert time.monotonic() - start >= 0.29
    # A refused policy says why.
    with pytest.raises(tarnwick.TarnwickError) as caught:
        down.retrieve("1", retry=RetryPolicy(max_attempts=0))
    assert "attempt" in caught.value.text


def test_progress_reports_and_stopping_a_transfer(tmp_path: Path) -> None:
    source = tmp_path / "progress.bin"
    source.write_bytes(bytes(range(256)) * 4096 * 4)  # 4 MiB
    connection = tarnwick.connect()
    reports: List[FileProgress] = []
    file_id = connection.upload(source, "/python/progress.bin", progress=reports.append)
    assert reports and reports[-1].complete and reports[-1].direction == "upload"
    assert reports[-1].bytes_done == reports[-1].bytes_total == source.stat().st_size
    assert all(a.bytes_done <= b.bytes_done for a, b in zip(reports, reports[1:]))

    reports.clear()
    connection.download(file_id, tmp_path / "copy.bin", progress=reports.append)
    assert reports[-1].complete and reports[-1].direction == "download"
    assert reports[-1].entity_id == file_id
    assert (tmp_path / "copy.bin").read_bytes() == source.read_bytes()

    # Returning False stops the transfer and cancels the transaction.
    with pytest.raises(tarnwick.CancelledError) as caught:
        connection.download(file_id, tmp_path / "stopped.bin", progress=lambda report: False)
    assert caught.value.code == 1
    assert not (tmp_path / "stopped.bin").exists()

    # An exception raised by the callback stops it as well and passes out.
    class Enough(Exception):
        pass

    def refuse(report: FileProgress) -> None:
        raise Enough(report.local_path)

    with pytest.raises(Enough):
        connection.download(file_id, tmp_path / "raised.bin", progress=refuse)
    assert not (tmp_path / "raised.bin").exists()


def test_several_files_per_call_in_parallel(tmp_path: Path) -> None:
    connection = tarnwick.connect()
    sources = []
    for index in range(4):
        path = tmp_path / f"many-{index}.bin"
        path.write_bytes(bytes([index]) * (100_000 + index))
        sources.append(path)
    ids = connection.upload_files([(path, f"/python/many/{path.name}") for path in sources],
                                  max_parallel_transfers=3)
    assert len(set(ids)) == 4
    targets = [tmp_path / f"back-{index}.bin" for index in range(4)]
    entities = connection.download_files(list(zip(ids, targets)), max_parallel_transfers=4)
    assert [entity.id for entity in entities] == ids
    for source, target in zip(sources, targets):
        assert target.read_bytes() == source.read_bytes()
    with pytest.raises(tarnwick.TarnwickError) as caught:
        connection.download_files(list(zip(ids, targets)), max_parallel_transfers=0)
    assert caught.value.code == 3


def test_access_control_lists_read_and_updated() -> None:
    connection = tarnwick.connect()
    [entity_id] = connection.insert(Entity(name="py-acl"))
    [acl] = connection.retrieve_acls(entity_id)
    assert acl.entity_id == entity_id
    before = len(acl.rules)
    acl.rules.append(tarnwick.PermissionRule("py-role", grant=False,
                                             permissions=["RETRIEVE_ENTITY", "DELETE"],
                                             capabilities=["DELETE"], priority=True))
    connection.update_acls(acl)
    [again] = connection.retrieve_acls(entity_id)
    assert len(again.rules) == before + 1
    rule = again.rules[-1]
    assert (rule.role, rule.grant, rule.priority) == ("py-role", False, True)
    assert rule.permissions == ["RETRIEVE_ENTITY", "DELETE"]
    assert rule.capabilities == ["DELETE"]
    with pytest.raises(tarnwick.TarnwickError) as caught:
        acl.rules[-1].permissions.append("FLY")
        connection.update_acls(acl)
    assert caught.value.code == 37
    with pytest.raises(tarnwick.TarnwickError) as caught:
        connection.retrieve_acls("987654321")
    assert caught.value.code == 5


def test_every_failure_has_its_reason() -> None:
    with pytest.raises(tarnwick.ConnectionConfigurationError) as caught:
        tarnwick.connect("nope")
    assert "'nope' has not been defined" in caught.value.text
    with pytest.raises(tarnwick.QueryError) as query:
        tarnwick.connect().find("FROBNICATE everything")
    assert query.value.code == 3
    assert "Cannot parse the query: FROBNICATE everything" in query.value.text
    with pytest.raises(tarnwick.EntityError) as entity:
        tarnwick.connect().retrieve("987654321")
    assert "Entity does not exist" in entity.value.text
    with pytest.raises(tarnwick.LocalFileError) as missing:
        tarnwick.connect().upload("/nonexistent/file.bin", "/python/nothing.bin")
    assert missing.value.code == 34 and isinstance(missing.value, OSError)
    assert missing.value.filename == "/nonexistent/file.bin"
    with pytest.raises(tarnwick.LocalFileError) as directory:
        tarnwick.connect().download("1", "/nonexistent-directory/file.bin")
    assert isinstance(directory.value, OSError)


@pytest.mark.parametrize("call", [
    lambda c: c.retrieve("1\0 2"),
    lambda c: c.find("FIND a\0b"),
    lambda c: c.count("COUNT a\0b"),
    lambda c: c.insert(Entity(name="nul\0name")),
    lambda c: c.insert(Entity(name="n", properties=[tarnwick.Property("p", "v\0w")])),
    lambda c: c.download("1", "/tmp/a\0b"),
    lambda c: c.delete("1\0"),
    lambda c: tarnwick.connect("pl\0ain"),
    lambda c: tarnwick.connect(host="127.0.0.1\0", port=80, tls=False),
])
def test_embedded_nul_characters_are_refused(call) -> None:  # type: ignore[no-untyped-def]
    with pytest.raises(ValueError, match="embedded null"):
        call(tarnwick.connect())


@pytest.mark.parametrize("port", [0, 65536, -1, 70000])
def test_ports_outside_the_range_are_refused(port: int) -> None:
    with pytest.raises(tarnwick.ConnectionConfigurationError) as caught:
        tarnwick.connect(host="127.0.0.1", port=port, tls=False)
    assert caught.value.code == 24 and str(port) in caught.value.text


def test_port_bounds_and_types() -> None:
    for port in (1, 65535):
        tarnwick.connect(host="127.0.0.1", port=port, tls=False).close()
    with pytest.raises(TypeError):
        tarnwick.connect(host="127.0.0.1", port=True, tls=False)
    with pytest.raises(TypeError):
        tarnwick.connect(host="127.0.0.1", port="80", tls=False)  # type: ignore[arg-type]


def test_find_count_select_and_columns() -> None:
    connection = tarnwick.connect()
    connection.insert(Entity(name="PyColumns", role="RECORD_TYPE"))
    connection.insert(*[Entity(name=f"py-col-{i}", parents=[tarnwick.Parent(name="PyColumns")],
                               properties=[tarnwick.Property("size", i)]) for i in range(3)])
    found: List[Entity] = connection.find("FIND PyColumns")
    assert sorted(entity.name for entity in found) == ["PyColumns", "py-col-0", "py-col-1",
                                                       "py-col-2"]
    count: int = connection.count("COUNT PyColumns")
    assert count == 4
    table = connection.select("SELECT name, size FROM PyColumns")
    assert table.names == ["name", "size"] and len(table) == 4
    assert table[1] == ("py-col-0", 0)
    columns = table.columns()
    assert list(columns["name"]) == ["PyColumns", "py-col-0", "py-col-1", "py-col-2"]
    assert list(columns["size"]) == [None, 0, 1, 2]
    assert [row["name"] for row in table.dicts()] == list(columns["name"])
    with pytest.raises(TypeError):
        connection.count("FIND PyColumns")


def test_a_table_of_every_kind_of_cell_reads_the_same_as_rows_and_as_columns() -> None:
    connection = tarnwick.connect()
    connection.insert(Entity(name="PyKinds", role="RECORD_TYPE"))
    parent = [tarnwick.Parent(name="PyKinds")]
    connection.insert(
        Entity(name="k-1", parents=parent, properties=[
            tarnwick.Property("i", 7), tarnwick.Property("r", 2.5), tarnwick.Property("m", 1),
            tarnwick.Property("l", ["a", "b"]), tarnwick.Property("b", True)]),
        Entity(name="k-\u00e9\u4e2d", parents=parent, properties=[
            tarnwick.Property("i", -(2 ** 62)), tarnwick.Property("r", -0.125),
            tarnwick.Property("m", 0.5), tarnwick.Property("b", False)]))
    table = connection.select("SELECT name, i, r, m, l, b FROM PyKinds")
    expected = [("PyKinds", None, None, None, None, None),
                ("k-1", 7, 2.5, 1, ["a", "b"], True),
                ("k-\u00e9\u4e2d", -(2 ** 62), -0.125, 0.5, None, False)]
    assert table.rows() == expected and len(table) == 3
    assert [type(cell) for cell in table[1]] == [str, int, float, int, list, bool]
    assert table.dicts()[2]["name"] == "k-\u00e9\u4e2d"
    columns = table.columns()
    for index, name in enumerate(table.names):
        assert list(columns[name]) == [row[index] for row in expected]
    # Records of a parent that is no entity: whole columns of numbers.
    connection.insert(*[Entity(name=f"n-{i}", parents=[tarnwick.Parent(name="PyNumbers")],
                               properties=[tarnwick.Property("i", value),
                                           tarnwick.Property("r", real),
                                           tarnwick.Property("m", mixed)])
                        for i, (value, real, mixed) in enumerate(
                            [(7, 2.5, 1), (-(2 ** 62), -0.125, 0.5)])])
    numbers = connection.select("SELECT i, r, m FROM PyNumbers").columns()
    assert sorted(numbers["i"]) == [-(2 ** 62), 7]
    try:
        import numpy
    except ImportError:
        assert sorted(numbers["r"]) == [-0.125, 2.5]
        return
    assert isinstance(numbers["i"], numpy.ndarray) and numbers["i"].dtype == numpy.int64
    assert isinstance(numbers["r"], numpy.ndarray) and numbers["r"].dtype == numpy.float64
    # Integers and reals mixed: reals.
    assert numbers["m"].dtype == numpy.float64 and sorted(numbers["m"]) == [0.5, 1.0]
    # The array is a view of a buffer, not of Python objects.
    assert not numbers["i"].flags.owndata


def test_numeric_columns_become_arrays_without_an_object_per_cell() -> None:
    numpy = pytest.importorskip("numpy")
    columns = tarnwick.Table(["n", "x", "s"], [(1, 1.5, "a"), (2, 2.5, "b")]).columns()
    assert isinstance(columns["n"], numpy.ndarray) and columns["n"].dtype == numpy.int64
    assert isinstance(columns["x"], numpy.ndarray) and columns["x"].dtype == numpy.float64
    assert columns["s"] == ["a", "b"]


def test_entities_of_a_result_build_their_lists_when_read_and_behave_as_any_other() -> None:
    import dataclasses
    import pickle
    connection = tarnwick.connect()
    [id] = connection.insert(Entity(name="py-lazy", parents=[tarnwick.Parent(name="PyLazy")],
                                    properties=[tarnwick.Property("n", 3)]))
    [first] = connection.retrieve(id)
    [second] = connection.retrieve(id)
    # Set before it was read: the new list stays.
    second.properties = [tarnwick.Property("m", 4)]
    assert second["m"] == 4 and second.parents[0].name == "PyLazy"
    assert first.properties[0].value == 3 and first["n"] == 3 and first.errors == []
    copy = pickle.loads(pickle.dumps(connection.retrieve(id)[0]))
    assert copy == first and dataclasses.replace(first, name="other").properties == first.properties
    built = Entity(name="py-lazy", id=id, version_id=first.version_id,
                   parents=[tarnwick.Parent(first.parents[0].id, "PyLazy")],
                   properties=[tarnwick.Property("n", 3, first.properties[0].id)])
    assert connection.retrieve(id)[0] == built
    assert "py-lazy" in repr(connection.retrieve(id)[0])
    with pytest.raises(AttributeError):
        getattr(first, "no_such_field")


def test_columns_of_numbers_with_nulls_as_masked_arrays() -> None:
    numpy = pytest.importorskip("numpy")
    connection = tarnwick.connect()
    connection.insert(Entity(name="PyMasked", role="RECORD_TYPE"))
    connection.insert(*[Entity(name=f"py-masked-{i}", parents=[tarnwick.Parent(name="PyMasked")],
                               properties=[tarnwick.Property("v", i),
                                           tarnwick.Property("w", i + 0.5)]) for i in range(3)])
    table = connection.select("SELECT name, v, w FROM PyMasked")
    plain = table.columns()
    # The record type's own row has no v and no w.
    assert list(plain["v"]) == [None, 0, 1, 2]
    masked = table.columns(masked=True)
    v, w = masked["v"], masked["w"]
    assert isinstance(v, numpy.ma.MaskedArray) and v.dtype == numpy.int64
    assert v.mask.tolist() == [True, False, False, False]
    assert v.compressed().tolist() == [0, 1, 2]
    assert isinstance(w, numpy.ma.MaskedArray) and w.dtype == numpy.float64
    assert w.compressed().tolist() == [0.5, 1.5, 2.5] and w.mask.tolist()[0]
    assert list(masked["name"]) == list(plain["name"])
    # Without nulls (records of a parent that is no entity) a column stays a
    # plain array.
    connection.insert(Entity(name="py-unmasked", parents=[tarnwick.Parent(name="PyUnmasked")],
                             properties=[tarnwick.Property("v", 5)]))
    whole = connection.select("SELECT v FROM PyUnmasked").columns(masked=True)["v"]
    assert type(whole) is numpy.ndarray and whole.tolist() == [5]
