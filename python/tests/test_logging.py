"""The library's records in Python's logging: the logger "tarnwick" gets
them at their levels, and nothing is printed unless the program configures
logging."""

from __future__ import annotations

import logging
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import tarnwick
from tarnwick import Entity


def test_records_reach_the_tarnwick_logger(caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.INFO, logger="tarnwick")
    tarnwick.sync_log_level()
    with tarnwick.connect().transaction() as transaction:
        transaction.retrieve("1")
        with pytest.raises(tarnwick.TransactionTypeError):
            transaction.insert(Entity(name="mixed"))
    records = [record for record in caplog.records if record.name == "tarnwick.transaction"]
    assert records, caplog.records
    assert records[-1].levelno == logging.ERROR
    assert "StatusCode (26)" in records[-1].getMessage()
    assert getattr(records[-1], "channel") == "tarnwick::transaction"
    # Below the logger's level the library does not call back at all.
    caplog.clear()
    caplog.set_level(logging.CRITICAL, logger="tarnwick")
    tarnwick.sync_log_level()
    with tarnwick.connect().transaction() as transaction:
        transaction.retrieve("1")
        with pytest.raises(tarnwick.TransactionTypeError):
            transaction.insert(Entity(name="mixed"))
    assert not [record for record in caplog.records if record.name.startswith("tarnwick")]
    caplog.set_level(logging.WARNING, logger="tarnwick")
    tarnwick.sync_log_level()


PROGRAM = textwrap.dedent("""
    import logging, sys
    import tarnwick
    if sys.argv[1] == "configured":
        logging.basicConfig(level=logging.ERROR, format="python-logging %(name)s %(message)s")
    with tarnwick.connect(host="127.0.0.1", port=int(sys.argv[2]), tls=False) as connection:
        with connection.transaction() as transaction:
            transaction.retrieve("1")
            try:
                transaction.insert(tarnwick.Entity(name="mixed"))
            except tarnwick.TransactionTypeError:
                print("caught")
""")


@pytest.mark.parametrize("mode", ["quiet", "configured"])
def test_nothing_on_stderr_unless_the_program_configures_logging(
        mode: str, servers: dict, tmp_path: Path) -> None:
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.path.dirname(os.path.dirname(tarnwick.__file__))
    # A configuration file without a "logging" object: the library's
    # default would print errors on stderr.
    configuration = tmp_path / "client.json"
    configuration.write_text('{"connections": {"default": "x", "x": {"host": "127.0.0.1", '
                             '"port": 1, "tls": false}}}')
    environment["TARNWICK_CLIENT_CONFIGURATION"] = str(configuration)
    result = subprocess.run([sys.executable, "-c", PROGRAM, mode, str(servers["plain"].port)],
                            env=environment, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "caught\n"
    if mode == "quiet":
        assert result.stderr == ""
    else:
        assert result.stderr.startswith("python-logging tarnwick.transaction StatusCode (26)")


def test_a_logging_set_up_of_the_file_still_applies(servers: dict, tmp_path: Path) -> None:
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.path.dirname(os.path.dirname(tarnwick.__file__))
    configuration = tmp_path / "client.json"
    log_directory = tmp_path / "logs"
    configuration.write_text(
        '{"connections": {"default": "x", "x": {"host": "127.0.0.1", "port": 1, "tls": false}},'
        ' "logging": {"level": "error", "sinks": {"file": {"destination": "file", '
        f'"directory": "{log_directory}", "level": "error"}}}}}}}}')
    environment["TARNWICK_CLIENT_CONFIGURATION"] = str(configuration)
    result = subprocess.run([sys.executable, "-c", PROGRAM, "quiet", str(servers["plain"].port)],
                            env=environment, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    logs = list(log_directory.glob("*.log"))
    assert logs and "StatusCode (26)" in logs[0].read_text()
