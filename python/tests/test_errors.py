"""Every exception type, with the library's status code and text."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

import tarnwick
from tarnwick import Entity


def test_the_hierarchy() -> None:
    for kind in (tarnwick.ConnectionError, tarnwick.AuthenticationError,
                 tarnwick.TransactionError, tarnwick.ConfigurationError,
                 tarnwick.LibraryNotFoundError):
        assert issubclass(kind, tarnwick.TarnwickError)
    assert issubclass(tarnwick.TransactionStatusError, tarnwick.TransactionError)
    assert issubclass(tarnwick.TransactionTypeError, tarnwick.TransactionError)
    assert issubclass(tarnwick.ConnectionConfigurationError, tarnwick.ConfigurationError)


def test_unreachable_server_raises_connection_error() -> None:
    connection = tarnwick.connect("down")
    with pytest.raises(tarnwick.ConnectionError) as caught:
        connection.server_version()
    assert caught.value.code == 14
    with pytest.raises(tarnwick.ConnectionError) as caught:
        connection.retrieve("1")
    assert caught.value.code == 14 and "connection" in caught.value.text


def test_wrong_password_raises_authentication_error() -> None:
    with pytest.raises(tarnwick.AuthenticationError) as caught:
        tarnwick.connect("wrong-password").query("COUNT x")
    assert caught.value.code == 16


def test_server_errors_about_entities_raise_transaction_error() -> None:
    connection = tarnwick.connect()
    [present] = connection.insert(Entity(name="py-present"))
    with pytest.raises(tarnwick.TransactionError) as caught:
        connection.retrieve(present, "999999")
    error = caught.value
    assert error.code == 22
    assert "entity 999999: Entity does not exist" in error.text
    assert [entity.id for entity in error.entities] == [present, "999999"]
    assert error.entities[1].errors[0].code == 2


def test_refused_query_carries_the_servers_text() -> None:
    with pytest.raises(tarnwick.TarnwickError) as caught:
        tarnwick.connect().query("FROBNICATE everything")
    assert caught.value.code == 3
    assert "Cannot parse the query: FROBNICATE everything" in caught.value.text


def test_state_and_type_errors_of_transactions() -> None:
    connection = tarnwick.connect()
    with connection.transaction() as transaction:
        with pytest.raises(tarnwick.TransactionStatusError) as caught:
            transaction.execute()  # nothing to execute
        assert caught.value.code == 25
        transaction.retrieve("1")
        with pytest.raises(tarnwick.TransactionTypeError) as caught:
            transaction.insert(Entity(name="mixed"))
        assert caught.value.code == 26
    with connection.transaction() as transaction:
        transaction.insert(Entity(name="py-once"))
        transaction.execute()
        with pytest.raises(tarnwick.TransactionStatusError):
            transaction.execute()
        with pytest.raises(tarnwick.TransactionStatusError):
            transaction.retrieve("1")
    with pytest.raises(tarnwick.TarnwickError) as caught:
        connection.update(Entity(name="no id"))
    assert caught.value.code == 28


def test_undefined_connection_raises_configuration_error() -> None:
    with pytest.raises(tarnwick.ConfigurationError) as caught:
        tarnwick.connect("no-such-connection")
    assert caught.value.code == 24
    assert "no-such-connection" in caught.value.text


def test_bad_values_are_refused_before_anything_is_sent() -> None:
    with pytest.raises(ValueError):
        tarnwick.connect().insert(Entity(name="x", role="CHAIR"))
    with pytest.raises(TypeError):
        tarnwick.connect().insert(Entity(name="x", properties=[tarnwick.Property("p", {})]))
    with pytest.raises(tarnwick.TarnwickError) as caught:
        tarnwick.connect().insert(Entity(name="x", role="PROPERTY", datatype="COLOUR"))
    assert caught.value.code == 37


def test_missing_configuration_and_library(tmp_path) -> None:
    """In fresh interpreters: no configuration file (23), no library."""
    environment = {key: value for key, value in os.environ.items()
                   if key != "TARNWICK_CLIENT_CONFIGURATION"}
    environment["HOME"] = environment["USERPROFILE"] = str(tmp_path)
    # The package under test, installed or not.
    environment["PYTHONPATH"] = os.path.dirname(os.path.dirname(tarnwick.__file__))
    environment["TARNWICK_LIBRARY"] = os.path.abspath(tarnwick.load_library().path)
    program = ("import tarnwick\n"
               "try:\n"
               "    tarnwick.connect()\n"
               "except tarnwick.ConfigurationError as error:\n"
               "    print(type(error).__name__, error.code)\n")
    result = subprocess.run([sys.executable, "-c", program], env=environment, cwd=tmp_path,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[0] == "ConfigurationError"
    assert result.stdout.split()[1] == "23"

    environment["TARNWICK_LIBRARY"] = str(tmp_path / "libctarnwick-missing.so")
    program = ("import tarnwick\n"
               "try:\n"
               "    tarnwick.connect()\n"
               "except tarnwick.LibraryNotFoundError as error:\n"
               "    print('not found', 'libctarnwick-missing.so' in error.text)\n")
    result = subprocess.run([sys.executable, "-c", program], env=environment, cwd=tmp_path,
                            capture_output=True, text=True, timeout=120)
    assert result.stdout.strip() == "not found True", result.stderr
