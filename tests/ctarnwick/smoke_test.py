#!/usr/bin/env python3
"""Smoke test of libctarnwick from Python through ctypes (standard library
only): connect to a test server, insert an entity and retrieve it again.

    smoke_test.py --library path/to/libctarnwick.so --server path/to/tarnwick-testserver
"""
import argparse
import ctypes
import signal
import subprocess
import sys


class Handle(ctypes.Structure):
    """The layout that every handle of the C interface has."""
    _fields_ = [("wrapped_object", ctypes.c_void_p), ("deletable", ctypes.c_bool)]


class VersionInfo(ctypes.Structure):
    _fields_ = [("major", ctypes.c_int), ("minor", ctypes.c_int), ("patch", ctypes.c_int),
                ("pre_release", ctypes.c_void_p), ("build", ctypes.c_void_p)]


GO_ON = -3
SUCCESS = 0


class CInterface:
    """The few functions used here, with their argument types."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        # free as the process resolves it, so that it matches the library's
        # malloc also when a sanitizer runtime replaces both.
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [ctypes.c_void_p]
        handle = ctypes.POINTER(Handle)
        text = ctypes.c_char_p
        out_text = ctypes.POINTER(ctypes.c_void_p)
        signatures = {
            "tarnwick_get_status_description": ([ctypes.c_int], ctypes.c_char_p),
            "tarnwick_connection_create_insecure_connection_configuration":
                ([handle, text, ctypes.c_int], ctypes.c_int),
            "tarnwick_connection_delete_connection_configuration": ([handle], ctypes.c_int),
            "tarnwick_connection_create_connection": ([handle, handle], ctypes.c_int),
            "tarnwick_connection_delete_connection": ([handle], ctypes.c_int),
            "tarnwick_connection_get_version_info":
                ([ctypes.POINTER(VersionInfo), handle], ctypes.c_int),
            "tarnwick_connection_connection_create_transaction": ([handle, handle], ctypes.c_int),
            "tarnwick_transaction_delete_transaction": ([handle], ctypes.c_int),
            "tarnwick_transaction_transaction_insert_entity": ([handle, handle], ctypes.c_int),
            "tarnwick_transaction_transaction_retrieve_by_id": ([handle, text], ctypes.c_int),
            "tarnwick_transaction_transaction_execute": ([handle], ctypes.c_int),
            "tarnwick_transaction_transaction_get_result_set": ([handle, handle], ctypes.c_int),
            "tarnwick_transaction_result_set_size":
                ([handle, ctypes.POINTER(ctypes.c_int)], ctypes.c_int),
            "tarnwick_transaction_result_set_at": ([handle, handle, ctypes.c_int], ctypes.c_int),
            "tarnwick_entity_create_entity": ([handle], ctypes.c_int),
            "tarnwick_entity_delete_entity": ([handle], ctypes.c_int),
            "tarnwick_entity_entity_set_role": ([handle, text], ctypes.c_int),
            "tarnwick_entity_entity_set_name": ([handle, text], ctypes.c_int),
            "tarnwick_entity_entity_set_description": ([handle, text], ctypes.c_int),
            "tarnwick_entity_entity_get_id": ([handle, out_text], ctypes.c_int),
            "tarnwick_entity_entity_get_name": ([handle, out_text], ctypes.c_int),
            "tarnwick_entity_entity_get_description": ([handle, out_text], ctypes.c_int),
            "tarnwick_entity_entity_get_role": ([handle, out_text], ctypes.c_int),
        }
        for name, (arguments, result) in signatures.items():
            function = getattr(self.lib, name)
            function.argtypes = arguments
            function.restype = result

    def __getattr__(self, name):
        return getattr(self.lib, "tarnwick_" + name)

    def take_text(self, pointer):
        """Copies a string handed out by the library and frees it."""
        value = ctypes.string_at(pointer.value).decode() if pointer.value else None
        self.libc.free(pointer)
        return value

    def get_text(self, getter, handle):
        pointer = ctypes.c_void_p()
        check(getter(ctypes.byref(handle), ctypes.byref(pointer)), SUCCESS, getter.__name__)
        return self.take_text(pointer)


failures = []


def check(actual, expected, what):
    if actual != expected:
        failures.append(f"{what}: got {actual!r}, expected {expected!r}")
        print(f"FAIL {what}: got {actual!r}, expected {expected!r}")
    return actual == expected


def die_with_parent():
    """Runs in the server's process before exec: the server ends with us."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start_server(path):
    server = subprocess.Popen([path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, preexec_fn=die_with_parent)
    line = server.stdout.readline()
    prefix = "listening on 127.0.0.1:"
    if not line.startswith(prefix):
        server.kill()
        raise SystemExit(f"the test server did not start: {line!r}")
    return server, int(line[len(prefix):])


def entity_at(c, transaction, index):
    result_set, entity = Handle(), Handle()
    check(c.transaction_transaction_get_result_set(ctypes.byref(transaction),
                                                   ctypes.byref(result_set)), SUCCESS,
          "get_result_set")
    size = ctypes.c_int(-1)
    c.transaction_result_set_size(ctypes.byref(result_set), ctypes.byref(size))
    check(size.value, 1, "result set size")
    check(c.transaction_result_set_at(ctypes.byref(result_set), ctypes.byref(entity), index),
          SUCCESS, "result_set_at")
    check(entity.deletable, False, "borrowed entity")
    return entity


def run(c, port):
    check(c.get_status_description(0), b"The action was successful", "status text")

    configuration, connection = Handle(), Handle()
    check(c.connection_create_insecure_connection_configuration(ctypes.byref(configuration),
                                                                b"127.0.0.1", port), SUCCESS,
          "create configuration")
    check(c.connection_create_connection(ctypes.byref(connection), ctypes.byref(configuration)),
          SUCCESS, "create connection")
    c.connection_delete_connection_configuration(ctypes.byref(configuration))

    version = VersionInfo()
    check(c.connection_get_version_info(ctypes.byref(version), ctypes.byref(connection)),
          SUCCESS, "version")
    check((version.major, version.minor, version.patch), (0, 9, 0), "version numbers")
    check(c.take_text(ctypes.c_void_p(version.pre_release)), "", "pre-release")
    check(c.take_text(ctypes.c_void_p(version.build)), "tarnwick-testserver", "build")

    # Insert.
    entity, transaction = Handle(), Handle()
    check(c.entity_create_entity(ctypes.byref(entity)), SUCCESS, "create entity")
    check(c.entity_entity_set_role(ctypes.byref(entity), b"RECORD"), SUCCESS, "set role")
    check(c.entity_entity_set_name(ctypes.byref(entity), "Python r\u00e9cord".encode()),
          SUCCESS, "set name")
    check(c.entity_entity_set_description(ctypes.byref(entity), b"made through ctypes"),
          SUCCESS, "set description")
    check(c.connection_connection_create_transaction(ctypes.byref(connection),
                                                     ctypes.byref(transaction)), SUCCESS,
          "create transaction")
    check(c.transaction_transaction_insert_entity(ctypes.byref(transaction),
                                                  ctypes.byref(entity)), GO_ON, "insert")
    c.entity_delete_entity(ctypes.byref(entity))
    check(c.transaction_transaction_execute(ctypes.byref(transaction)), SUCCESS, "execute insert")
    inserted = entity_at(c, transaction, 0)
    entity_id = c.get_text(c.entity_entity_get_id, inserted)
    check(bool(entity_id), True, "new id")
    c.transaction_delete_transaction(ctypes.byref(transaction))

    # Retrieve.
    transaction = Handle()
    c.connection_connection_create_transaction(ctypes.byref(connection),
                                               ctypes.byref(transaction))
    check(c.transaction_transaction_retrieve_by_id(ctypes.byref(transaction), entity_id.encode()),
          GO_ON, "retrieve")
    check(c.transaction_transaction_execute(ctypes.byref(transaction)), SUCCESS,
          "execute retrieval")
    retrieved = entity_at(c, transaction, 0)
    check(c.get_text(c.entity_entity_get_id, retrieved), entity_id, "retrieved id")
    check(c.get_text(c.entity_entity_get_name, retrieved), "Python r\u00e9cord", "retrieved name")
    check(c.get_text(c.entity_entity_get_description, retrieved), "made through ctypes",
          "retrieved description")
    check(c.get_text(c.entity_entity_get_role, retrieved), "RECORD", "retrieved role")
    c.transaction_delete_transaction(ctypes.byref(transaction))
    check(c.connection_delete_connection(ctypes.byref(connection)), SUCCESS, "delete connection")
    check(connection.wrapped_object, None, "cleared handle")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--server", required=True)
    arguments = parser.parse_args()
    c = CInterface(arguments.library)
    server, port = start_server(arguments.server)
    try:
        run(c, port)
    finally:
        server.terminate()
        server.wait(timeout=30)
    print("smoke test " + ("failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
