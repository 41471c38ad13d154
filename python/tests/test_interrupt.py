"""Ctrl-C during a call: a subprocess is sent SIGINT while it downloads a
file and while it waits for a server that never answers (for entities and
for access-control lists). KeyboardInterrupt
arrives within 0.5 s, the transaction is cancelled, nothing half-written is
left behind, and the connection keeps working."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import tarnwick

from conftest import sanitized

CHILD = textwrap.dedent("""
    import os, sys, time
    import tarnwick

    case, argument, target = sys.argv[1], sys.argv[2], sys.argv[3]
    if case == "download":
        connection = tarnwick.connect()
        def progress(report):
            if report.bytes_done > 0 and not hasattr(progress, "said"):
                progress.said = True
                print("busy", flush=True)
            time.sleep(0.01)  # a slow network: the download takes seconds
        call = lambda: connection.download(argument, target, progress=progress)
    elif case == "acl":
        # A peer that accepts the connection and never says a word.
        import socket
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        silent = tarnwick.connect(host="127.0.0.1", port=listener.getsockname()[1], tls=False)
        connection = tarnwick.connect()
        def call():
            print("busy", flush=True)
            silent.retrieve_acls(argument)
    else:
        connection = tarnwick.connect("silent")
        def call():
            print("busy", flush=True)
            connection.retrieve(argument)
    try:
        call()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    # The connection still works.
    if case == "download":
        print("usable", connection.retrieve(argument)[0].id == argument, flush=True)
    elif case == "acl":
        print("usable", connection.retrieve_acls(argument)[0].entity_id == argument, flush=True)
    else:
        print("usable", connection.server_version().minor == 9, flush=True)
""")


def interrupt(case: str, argument: str, target: Path) -> list[str]:
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.path.dirname(os.path.dirname(tarnwick.__file__))
    child = subprocess.Popen([sys.executable, "-c", CHILD, case, argument, str(target)],
                             stdout=subprocess.PIPE, text=True, env=environment)
    assert child.stdout is not None
    assert child.stdout.readline().strip() == "busy"
    time.sleep(0.3)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    output, _ = child.communicate(timeout=120)
    lines = output.split("\n")
    assert child.returncode == 0, output
    assert lines[0].startswith("interrupted"), output
    # Both processes read the same monotonic clock.
    delay = float(lines[0].split()[1]) - sent
    assert delay < (1.5 if sanitized() else 0.5), delay
    assert lines[1] == "usable True", output
    return lines


def test_ctrl_c_during_a_download(tmp_path: Path) -> None:
    source = tmp_path / "big.bin"
    with open(source, "wb") as stream:
        block = bytes(range(256)) * 4096
        for _ in range(64):
            stream.write(block)
    file_id = tarnwick.connect().upload(source, "/python/interrupt/big.bin")
    target_directory = tmp_path / "target"
    target_directory.mkdir()
    target = target_directory / "big.bin"
    interrupt("download", file_id, target)
    # No half-written target, no temporary file beside it.
    assert list(target_directory.iterdir()) == []


def test_ctrl_c_during_an_unanswered_call(tmp_path: Path) -> None:
    interrupt("silent", "1", tmp_path / "unused")


def test_ctrl_c_during_an_unanswered_acl_call(tmp_path: Path) -> None:
    [id] = tarnwick.connect().insert(tarnwick.Entity(name="py-interrupted-acl"))
    interrupt("acl", id, tmp_path / "unused")


def test_an_existing_target_is_left_as_it_was(tmp_path: Path) -> None:
    source = tmp_path / "big.bin"
    source.write_bytes(os.urandom(1 << 20) * 48)
    file_id = tarnwick.connect().upload(source, "/python/interrupt/keep.bin")
    target = tmp_path / "target.bin"
    target.write_bytes(b"the old content")
    interrupt("download", file_id, target)
    assert target.read_bytes() == b"the old content"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.bin", "target.bin"]


HANDLED = textwrap.dedent("""
    import os, signal, sys, time
    import tarnwick

    case = sys.argv[1]
    received = []
    def handler(number, frame):
        received.append(number)
        if case == "raising":
            raise RuntimeError("stop")
    signal.signal(signal.SIGUSR1, handler)
    signal.signal(signal.SIGWINCH, handler)
    if case == "event":
        connection = tarnwick.connect("silent")
        print("busy", flush=True)
        try:
            connection.retrieve("1", timeout=1.5)
        except tarnwick.TimeoutError:
            print("timed out", received, flush=True)
    elif case == "raising":
        connection = tarnwick.connect("silent")
        print("busy", flush=True)
        try:
            connection.retrieve("1")
            print("finished", flush=True)
        except RuntimeError:
            print("raised", time.monotonic(), flush=True)
        print("usable", connection.server_version().minor == 9, flush=True)
    else:
        connection = tarnwick.connect()
        [id] = connection.insert(tarnwick.Entity(name="py-signalled"))
        print("busy", flush=True)
        calls = 0
        while len(received) < 20:
            assert connection.retrieve(id)[0].id == id
            calls += 1
        signal.signal(signal.SIGUSR1, signal.SIG_IGN)
        print("calls", calls, flush=True)
""")


def handled(case: str) -> tuple[subprocess.Popen, float]:
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.path.dirname(os.path.dirname(tarnwick.__file__))
    child = subprocess.Popen([sys.executable, "-c", HANDLED, case], stdout=subprocess.PIPE,
                             text=True, env=environment)
    assert child.stdout is not None
    assert child.stdout.readline().strip() == "busy"
    return child, time.monotonic()


def test_a_signal_whose_handler_raises_ends_an_unanswered_call() -> None:
    child, _ = handled("raising")
    time.sleep(0.3)
    sent = time.monotonic()
    child.send_signal(signal.SIGUSR1)
    output, _ = child.communicate(timeout=120)
    lines = output.split("\n")
    assert child.returncode == 0, output
    assert lines[0].startswith("raised"), output
    assert float(lines[0].split()[1]) - sent < (1.5 if sanitized() else 0.5)
    assert lines[1] == "usable True", output


def test_calls_survive_signals_whose_handler_returns() -> None:
    # Signals during short calls run their handler after the call, which
    # then succeeds; none of the calls fails.
    child, _ = handled("returning")
    try:
        while child.poll() is None:
            child.send_signal(signal.SIGUSR1)
            time.sleep(0.02)
    finally:
        output, _ = child.communicate(timeout=120)
    assert child.returncode == 0, output
    assert output.startswith("calls "), output


def test_a_signal_that_reports_an_event_never_cancels_a_call() -> None:
    # SIGWINCH (a terminal resized) arrives while the server is silent: the
    # call goes on to its own timeout, and the handler runs after it.
    child, _ = handled("event")
    time.sleep(0.3)
    child.send_signal(signal.SIGWINCH)
    output, _ = child.communicate(timeout=120)
    assert child.returncode == 0, output
    assert output.startswith("timed out [%d]" % signal.SIGWINCH), output
