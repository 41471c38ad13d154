"""The package's own build backend (PEP 517), written with the standard
library only.

pip builds packages in an isolated environment into which it installs the
backend named in pyproject.toml from an index; offline that fails for every
backend. This one needs nothing installed (``requires = []``), so
``pip install ./python`` works without a network, in a fresh virtual
environment too.

A plain build gives the pure wheel ``tarnwick-VERSION-py3-none-any``, which
finds libctarnwick as the package's documentation says. With the config
setting (or environment variable) ``TARNWICK_WHEEL_LIBRARIES`` naming a
directory that holds ``libtarnwick.so.0`` and ``libctarnwick.so.0`` (prepared
with an ``$ORIGIN`` run path), it gives the platform wheel
``tarnwick-VERSION-cpXY-cpXY-linux_ARCH`` that carries both in
``tarnwick/_lib``.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import platform
import sys
import tarfile
import zipfile
from typing import Any, Dict, List, Mapping, Optional, Tuple

NAME = "tarnwick"
VERSION = "0.3.0"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARIES = ("libtarnwick.so.0", "libctarnwick.so.0")


def _metadata() -> str:
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as stream:
        readme = stream.read()
    return ("Metadata-Version: 2.1\n"
            f"Name: {NAME}\n"
            f"Version: {VERSION}\n"
            "Summary: Client for the tarnwick research-data management server "
            "(over libctarnwick)\n"
            "Requires-Python: >=3.11\n"
            "Description-Content-Type: text/markdown\n\n" + readme)


def _package_files() -> List[Tuple[str, str]]:
    """(archive name, path) of every file of the package."""
    files = []
    package = os.path.join(HERE, NAME)
    for directory, subdirectories, names in os.walk(package):
        subdirectories[:] = sorted(d for d in subdirectories
                                   if d != "__pycache__" and d != "_lib")
        for name in sorted(names):
            if name.endswith((".py", ".typed")):
                path = os.path.join(directory, name)
                files.append((os.path.relpath(path, HERE).replace(os.sep, "/"), path))
    return files


def _libraries(config_settings: Optional[Mapping[str, Any]]) -> Optional[str]:
    directory = (config_settings or {}).get("TARNWICK_WHEEL_LIBRARIES") or os.environ.get(
        "TARNWICK_WHEEL_LIBRARIES")
    return str(directory) if directory else None


def _tag(platform_wheel: bool) -> str:
    if not platform_wheel:
        return "py3-none-any"
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    return f"{python}-{python}-linux_{platform.machine()}"


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(directory: str, config_settings: Optional[Mapping[str, Any]]) -> str:
    libraries = _libraries(config_settings)
    tag = _tag(libraries is not None)
    wheel_name = f"{NAME}-{VERSION}-{tag}.whl"
    info = f"{NAME}-{VERSION}.dist-info"
    entries: List[Tuple[str, bytes, int]] = []
    for name, path in _package_files():
        with open(path, "rb") as stream:
            entries.append((name, stream.read(), 0o644))
    if libraries is not None:
        for library in LIBRARIES:
            with open(os.path.join(libraries, library), "rb") as stream:
                entries.append((f"{NAME}/_lib/{library}", stream.read(), 0o755))
    entries.append((f"{info}/METADATA", _metadata().encode(), 0o644))
    entries.append((f"{info}/WHEEL", (
        "Wheel-Version: 1.0\nGenerator: tarnwick_build\n"
        f"Root-Is-Purelib: {'false' if libraries else 'true'}\nTag: {tag}\n").encode(), 0o644))
    entries.append((f"{info}/top_level.txt", f"{NAME}\n".encode(), 0o644))
    record = [_record_line(name, data) for name, data, _ in entries]
    record.append(f"{info}/RECORD,,")
    entries.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode(), 0o644))
    path = os.path.join(directory, wheel_name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, mode in entries:
            member = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            member.external_attr = (0o100000 | mode) << 16
            member.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(member, data)
    return wheel_name


# ---- PEP 517 ------------------------------------------------------------------


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_editable(
        config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, Any]] = None) -> str:
    info = f"{NAME}-{VERSION}.dist-info"
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    with open(os.path.join(metadata_directory, info, "METADATA"), "w", encoding="utf-8") as out:
        out.write(_metadata())
    return info


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    return _write_wheel(wheel_directory, config_settings)


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    base = f"{NAME}-{VERSION}"
    name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as archive:
        for relative in ("pyproject.toml", "README.md", "_build/tarnwick_build.py"):
            archive.add(os.path.join(HERE, relative), f"{base}/{relative}")
        for member, path in _package_files():
            archive.add(path, f"{base}/{member}")
        data = _metadata().encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
    return name
