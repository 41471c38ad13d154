"""Fixtures: test servers (tarnwick-testserver, started here on free ports)
and the client configuration file that the library reads when it is loaded.

Environment (set by the CTest registration, or by hand):
  TARNWICK_TESTSERVER  the tarnwick-testserver program (required)
  TARNWICK_LIBRARY     libctarnwick to test (else the usual search)
  TARNWICK_SANITIZED   set when the library runs under a sanitizer: memory
                       figures are then the sanitizer's, not the library's
"""

from __future__ import annotations

import ctypes
import json
import os
import signal
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, List

import pytest

USER = "py-user"
PASSWORD = "py-secret:pass"


@dataclass
class Server:
    port: int
    process: subprocess.Popen


def _die_with_parent() -> None:
    """Runs in the server's process before exec: the server ends with us."""
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start_server(arguments: List[str], log: Path) -> Server:
    program = os.environ.get("TARNWICK_TESTSERVER")
    if not program:
        pytest.exit("TARNWICK_TESTSERVER must name the tarnwick-testserver program", 2)
    process = subprocess.Popen([program, "--port", "0", *arguments], stdout=subprocess.PIPE,
                               stderr=open(log, "w"), text=True, preexec_fn=_die_with_parent)
    line = process.stdout.readline()
    prefix = "listening on 127.0.0.1:"
    if not line.startswith(prefix):
        process.kill()
        process.wait(timeout=30)
        pytest.exit(f"the test server did not start: {line!r} (see {log})", 2)
    return Server(int(line[len(prefix):]), process)


def stop_server(server: Server) -> None:
    server.process.terminate()
    try:
        server.process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.process.kill()
        server.process.wait(timeout=30)


@pytest.fixture(scope="session")
def work_dir() -> Iterator[Path]:
    with tempfile.TemporaryDirectory(prefix="tarnwick-python-") as directory:
        yield Path(directory)


@pytest.fixture(scope="session")
def certificate(work_dir: Path) -> tuple[Path, Path]:
    cert, key = work_dir / "server.pem", work_dir / "server.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    return cert, key


@pytest.fixture(scope="session")
def servers(work_dir: Path, certificate: tuple[Path, Path]) -> Iterator[dict]:
    """The plain-text server, a TLS server with a user name and password,
    and a plain-text server that never answers an entity request."""
    cert, key = certificate
    started = {
        "plain": start_server([], work_dir / "plain.log"),
        "secure": start_server(["--tls-cert", str(cert), "--tls-key", str(key), "--user", USER,
                                "--password", PASSWORD], work_dir / "secure.log"),
        "silent": start_server(["--entity-never-answer"], work_dir / "silent.log"),
    }
    yield started
    for server in started.values():
        stop_server(server)


@pytest.fixture(scope="session", autouse=True)
def configuration(work_dir: Path, servers: dict, certificate: tuple[Path, Path]) -> Path:
    """The client configuration file; written before the library is loaded,
    which happens on the first connection."""
    cert, _ = certificate
    path = work_dir / "tarnwick_client.json"
    document = {
        "connections": {
            "default": "plain",
            "plain": {"host": "127.0.0.1", "port": servers["plain"].port, "tls": False},
            "secure": {"host": "127.0.0.1", "port": servers["secure"].port,
                       "server_certificate_path": str(cert),
                       "authentication": {"username": USER, "password": PASSWORD}},
            "wrong-password": {"host": "127.0.0.1", "port": servers["secure"].port,
                               "server_certificate_path": str(cert),
                               "authentication": {"username": USER, "password": "nope"}},
            "silent": {"host": "127.0.0.1", "port": servers["silent"].port, "tls": False},
            "down": {"host": "127.0.0.1", "port": 1, "tls": False},
        },
        "logging": {"level": "off"},
    }
    path.write_text(json.dumps(document))
    path.chmod(0o600)
    os.environ["TARNWICK_CLIENT_CONFIGURATION"] = str(path)
    return path


def sanitized() -> bool:
    return bool(os.environ.get("TARNWICK_SANITIZED"))
