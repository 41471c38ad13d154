"""The exception tree: codes, the built-in bases, and pickling through
multiprocessing with every attribute."""

from __future__ import annotations

import builtins
import multiprocessing
import pickle

import pytest

import tarnwick
from tarnwick import Entity


@pytest.mark.parametrize("kind, code, bases", [
    (tarnwick.ConfigurationError, 23, ()),
    (tarnwick.ConnectionConfigurationError, 24, (tarnwick.ConfigurationError,)),
    (tarnwick.ConnectionError, 14, (builtins.ConnectionError, OSError)),
    (tarnwick.AuthenticationError, 16, ()),
    (tarnwick.TimeoutError, 4, (builtins.TimeoutError, OSError)),
    (tarnwick.CancelledError, 1, ()),
    (tarnwick.EntityError, 22, (tarnwick.TransactionError,)),
    (tarnwick.QueryError, 3, (tarnwick.TransactionError,)),
    (tarnwick.TransactionStatusError, 25, (tarnwick.TransactionError,)),
    (tarnwick.TransactionTypeError, 26, (tarnwick.TransactionError,)),
    (tarnwick.LocalFileError, 34, (OSError,)),
])
def test_each_kind_has_its_code_bases_and_survives_pickling(kind, code, bases) -> None:  # type: ignore[no-untyped-def]
    error = kind(code, "what happened")
    assert isinstance(error, tarnwick.TarnwickError)
    for base in bases:
        assert isinstance(error, base)
    assert (error.code, error.text) == (code, "what happened")
    assert str(error) == "what happened (status %d)" % code
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is kind and (copy.code, copy.text) == (code, "what happened")
    assert str(copy) == str(error)


def test_a_server_refusal_crosses_processes_with_its_entities() -> None:
    connection = tarnwick.connect()
    with pytest.raises(tarnwick.EntityError) as caught:
        connection.retrieve("987654321")
    error = caught.value
    context = multiprocessing.get_context("spawn")
    with context.Pool(1) as pool:
        # There and back: unpickled in the other process, pickled again.
        copy = pool.apply(pickle.loads, (pickle.dumps(error),))
        assert type(copy) is tarnwick.EntityError
        assert (copy.code, copy.text) == (error.code, error.text)
        assert [entity.id for entity in copy.entities] == ["987654321"]
        assert copy.entities[0].errors[0].description == error.entities[0].errors[0].description
        # Raised in the other process, raised here.
        with pytest.raises(tarnwick.TimeoutError) as remote:
            pool.apply(exec, ("import tarnwick\nraise tarnwick.TimeoutError(4, 'too late')",))
        assert (remote.value.code, remote.value.text) == (4, "too late")
        with pytest.raises(tarnwick.LocalFileError) as local:
            pool.apply(exec, ("import tarnwick\n"
                              "raise tarnwick.LocalFileError(34, 'gone', '/x')",))
        assert local.value.filename == "/x"


def test_library_failures_choose_their_kind(servers: dict) -> None:
    with pytest.raises(builtins.ConnectionError):
        tarnwick.connect("down").server_version()
    with pytest.raises(tarnwick.QueryError):
        tarnwick.connect().count("FROBNICATE everything")
    with pytest.raises(tarnwick.TransactionTypeError):
        with tarnwick.connect().transaction() as transaction:
            transaction.retrieve("1").insert(Entity(name="mixed"))
