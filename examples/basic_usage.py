#!/usr/bin/env python3
"""A walk through the tarnwick Python package (python/, over libctarnwick).

It takes the default connection from the client configuration file (set
TARNWICK_CLIENT_CONFIGURATION to its path; scripts/demo.sh writes one),
prints the server's version, inserts a record type with a property and
records of it, queries them with FIND, COUNT and SELECT, uploads a file and
downloads it again, updates a record and deletes it, and finally removes
everything it inserted. Each step prints what the server answered, with the
messages it attached to the entities.

The package finds libctarnwick through TARNWICK_LIBRARY, the dynamic
loader's path or the installed prefix (see python/README.md).

Usage: basic_usage.py [WORK_DIRECTORY]   (default: a new temporary directory)
Exit status: 0 when every step succeeded, 1 otherwise.
"""

import filecmp
import sys
import tempfile
from pathlib import Path
from typing import Sequence

import tarnwick
from tarnwick import DataType, Entity, Parent, Property


def show(step: str, entities: Sequence[Entity]) -> None:
    """Prints a step and the server's messages about its entities."""
    print(f"\n{step}")
    for entity in entities:
        for kind in ("errors", "warnings", "infos"):
            for message in getattr(entity, kind):
                print(f"    {kind[:-1]} (entity {entity.id}, code {message.code}): "
                      f"{message.description}")


def walkthrough(work_directory: Path) -> None:
    connection = tarnwick.connect()
    print(f"library {tarnwick.library_version()}, server {connection.server_version()}")

    # --- A property and a record type that uses it, in one transaction.
    voltage = Entity(name="voltage", role="PROPERTY", unit="V", datatype=DataType("DOUBLE"))
    measurement = Entity(name="Measurement", role="RECORD_TYPE",
                         description="A voltage measurement",
                         properties=[Property(name="voltage", importance="OBLIGATORY")])
    with connection.transaction() as transaction:
        show("Insert the property 'voltage' and the record type 'Measurement'",
             transaction.insert(voltage, measurement).execute())
    # The answer is copied out: it stays readable after the block.
    voltage_id, type_id = (entity.id for entity in transaction.entities)
    print(f"  ids: voltage {voltage_id}, Measurement {type_id}")

    # --- Three records of the record type, each with a voltage.
    records = [Entity(name=f"measurement-{i}", parents=[Parent(name="Measurement")],
                      properties=[Property(name="voltage", id=voltage_id, value=value)])
               for i, value in enumerate((1.5, 3.3, 5.0), start=1)]
    record_ids = connection.insert(*records)
    show("Insert three records", records)
    print(f"  ids: {', '.join(record_ids)}")

    # --- FIND gives entities, COUNT a number, SELECT rows.
    found = connection.find("FIND Measurement")
    print("\nFIND Measurement")
    for entity in found:
        value = entity["voltage"] if entity.property("voltage") else None
        print(f"    {entity.name:<16} {entity.id:<12} {'' if value is None else value}")
    print(f"\nCOUNT Measurement\n  count: {connection.count('COUNT Measurement')}")
    print("\nSELECT name, voltage FROM Measurement")
    for row in connection.select("SELECT name, voltage FROM Measurement").dicts():
        print(f"    {row['name']:<16} {'' if row['voltage'] is None else row['voltage']}")

    # --- A file entity: uploaded with its insertion, downloaded again.
    upload = work_directory / "example-upload.txt"
    download = work_directory / "example-download.txt"
    upload.write_text("".join(f"line {i} of the Python example file\n" for i in range(1, 501)))
    file_id = connection.upload(upload, "/examples/python/example.txt")
    print(f"\nUpload {upload.name}: file entity {file_id}")
    connection.download(file_id, download)
    same = filecmp.cmp(upload, download, shallow=False)
    print(f"Download to {download.name}: {download.stat().st_size} bytes, "
          f"{'identical' if same else 'DIFFERENT'}")
    if not same:
        raise SystemExit(1)

    # --- Update one record, read it back.
    first = connection.retrieve(record_ids[0])[0]
    first.description = "updated by the Python example"
    show("Update the first record", connection.update(first))
    print(f"  description now: {connection.retrieve(record_ids[0])[0].description!r}")

    # --- A failure raises an exception with the library's code and text.
    try:
        connection.find("FROBNICATE everything")
    except tarnwick.TarnwickError as error:
        print(f"\nA query the server cannot parse: {type(error).__name__} "
              f"{error.code}: {error.text}")

    # --- Remove everything inserted here.
    show("Delete everything inserted", connection.delete(*record_ids, file_id, type_id,
                                                          voltage_id))
    try:
        connection.retrieve(record_ids[0])
    except tarnwick.EntityError as error:
        print(f"  retrieving a deleted record: {error.code}: {error.text}")


def main() -> int:
    try:
        if len(sys.argv) > 1:
            walkthrough(Path(sys.argv[1]))
        else:
            with tempfile.TemporaryDirectory() as directory:
                walkthrough(Path(directory))
    except tarnwick.TarnwickError as error:
        print(f"failed: {type(error).__name__} {error.code}: {error.text}")
        return 1
    print("\nevery step succeeded")
    return 0


if __name__ == "__main__":
    sys.exit(main())
