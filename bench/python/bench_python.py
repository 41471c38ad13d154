#!/usr/bin/env python3
"""The Python package against hand-written grpcio on the same test server.

    bench_python.py --server PATH --stubs DIR [--library PATH] [--repetitions N]

DIR holds the stubs that protoc and grpc_python_plugin generated from the
two schema files (the build does this: target bench_python_stubs). Each case
runs package and raw grpcio in alternating repetitions against one
tarnwick-testserver and reports both medians and their ratio (package / raw;
above 1 the package is slower). Prints a Markdown table.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from typing import Any, Callable, Dict, List, Tuple


def start_server(program: str) -> Tuple[subprocess.Popen, int]:
    process = subprocess.Popen([program, "--port", "0"], stdout=subprocess.PIPE, text=True,
                               stderr=subprocess.DEVNULL)
    assert process.stdout is not None
    line = process.stdout.readline()
    prefix = "listening on 127.0.0.1:"
    if not line.startswith(prefix):
        raise SystemExit(f"the test server did not start: {line!r}")
    return process, int(line[len(prefix):])


class Raw:
    """What a user writes with grpcio and the generated stubs."""

    def __init__(self, port: int) -> None:
        import grpc
        from voskel.entity.v1 import main_pb2, main_pb2_grpc
        self.pb = main_pb2
        self.channel = grpc.insecure_channel(f"127.0.0.1:{port}")
        self.entities = main_pb2_grpc.EntityTransactionServiceStub(self.channel)
        self.files = main_pb2_grpc.FileTransmissionServiceStub(self.channel)

    def multi(self, requests: List[Any]) -> Any:
        return self.entities.MultiTransaction(self.pb.MultiTransactionRequest(requests=requests))

    @staticmethod
    def value_of(value: Any) -> Any:
        kind = value.WhichOneof("value")
        if kind is None:
            return None
        if kind == "list_values":
            return [Raw.scalar_of(v) for v in value.list_values.values]
        return Raw.scalar_of(value.scalar_value)

    @staticmethod
    def scalar_of(scalar: Any) -> Any:
        kind = scalar.WhichOneof("scalar_value")
        if kind is None or kind == "special_value":
            return None
        return getattr(scalar, kind)

    def to_object(self, response: Any) -> Dict[str, Any]:
        entity = response.entity
        return {
            "id": entity.id, "name": entity.name, "description": entity.description,
            "role": self.pb.EntityRole.Name(entity.role), "unit": entity.unit,
            "version_id": entity.version.id,
            "parents": [{"id": p.id, "name": p.name} for p in entity.parents],
            "properties": [{"id": p.id, "name": p.name, "value": self.value_of(p.value),
                            "unit": p.unit} for p in entity.properties],
            "value": self.value_of(entity.value),
            "errors": [(m.code, m.description) for m in response.errors],
        }

    def retrieve(self, id: str) -> Dict[str, Any]:
        request = self.pb.TransactionRequest(
            retrieve_request=self.pb.RetrieveRequest(id=id))
        response = self.multi([request])
        return self.to_object(response.responses[0].retrieve_response.entity_response)

    def query(self, query: str) -> Any:
        request = self.pb.TransactionRequest(
            retrieve_request=self.pb.RetrieveRequest(query=self.pb.Query(query=query)))
        return self.multi([request]).responses[0].retrieve_response

    def find(self, query: str) -> List[Dict[str, Any]]:
        return [self.to_object(r) for r in self.query(query).find_result.result_set]

    def select(self, query: str) -> List[Tuple[Any, ...]]:
        result = self.query(query).select_result
        return [tuple(self.value_of(cell) for cell in row.cells) for row in result.data_rows]

    def insert(self, records: List[Tuple[str, List[Tuple[str, Any]]]]) -> List[str]:
        requests = []
        for name, properties in records:
            entity = self.pb.Entity(name=name, role=self.pb.ENTITY_ROLE_RECORD)
            for property_name, value in properties:
                prop = entity.properties.add(name=property_name)
                if isinstance(value, float):
                    prop.value.scalar_value.double_value = value
                elif isinstance(value, int):
                    prop.value.scalar_value.integer_value = value
                else:
                    prop.value.scalar_value.string_value = value
            requests.append(self.pb.TransactionRequest(insert_request=self.pb.InsertRequest(
                entity_request=self.pb.EntityRequest(entity=entity))))
        response = self.multi(requests)
        return [r.insert_response.id_response.id for r in response.responses]

    def upload(self, path: str, server_path: str) -> str:
        registration = self.files.RegisterFileUpload(self.pb.RegisterFileUploadRequest())
        chunk_size = registration.upload_settings.max_chunk_size or 4096
        transmission = self.pb.FileTransmissionId(
            registration_id=registration.registration_id, file_id="file-1")

        def chunks() -> Any:
            with open(path, "rb") as stream:
                while True:
                    data = stream.read(chunk_size)
                    if not data:
                        return
                    yield self.pb.FileUploadRequest(chunk=self.pb.FileChunk(
                        file_transmission_id=transmission, data=data))

        self.files.FileUpload(chunks())
        entity = self.pb.Entity(name=os.path.basename(server_path),
                                role=self.pb.ENTITY_ROLE_FILE,
                                file_descriptor=self.pb.FileDescriptor(
                                    path=server_path, size=os.path.getsize(path)))
        request = self.pb.TransactionRequest(insert_request=self.pb.InsertRequest(
            entity_request=self.pb.EntityRequest(entity=entity, upload_id=transmission)))
        return self.multi([request]).responses[0].insert_response.id_response.id

    def download(self, id: str, path: str) -> None:
        request = self.pb.TransactionRequest(
            retrieve_request=self.pb.RetrieveRequest(id=id, register_file_download=True))
        response = self.multi([request]).responses[0].retrieve_response.entity_response
        with open(path, "wb") as stream:
            for message in self.files.FileDownload(self.pb.FileDownloadRequest(
                    file_transmission_id=response.download_id)):
                stream.write(message.chunk.data)


def records(count: int, properties: int) -> List[Tuple[str, List[Tuple[str, Any]]]]:
    return [(f"bench-{i}", [(f"p{j}", (i * j if j % 3 == 0 else
                                       float(j) + 0.5 if j % 3 == 1 else f"text {j}"))
                            for j in range(properties)]) for i in range(count)]


def timed(function: Callable[[], Any]) -> float:
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def alternate(package: Callable[[], Any], raw: Callable[[], Any],
              repetitions: int) -> Tuple[float, float]:
    package_times, raw_times = [], []
    package()
    raw()  # warm up both
    for index in range(repetitions):
        order = [(package, package_times), (raw, raw_times)]
        if index % 2:
            order.reverse()
        for function, times in order:
            times.append(timed(function))
    return statistics.median(package_times), statistics.median(raw_times)


def throughput(call: Callable[[], Any], threads: int, seconds: float) -> float:
    stop = time.perf_counter() + seconds
    counts = [0] * threads

    def work(index: int) -> None:
        while time.perf_counter() < stop:
            call()
            counts[index] += 1

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    start = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return sum(counts) / (time.perf_counter() - start)


def import_time(statement: str, path: List[str], repetitions: int, cache: str) -> float:
    """The median time of `statement` in a fresh interpreter, with the byte
    code of every module compiled beforehand (as an installation has it:
    Debian's packages and pip both compile at install time), kept under
    `cache` so that nothing is written into the source trees."""
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(path), PYTHONPYCACHEPREFIX=cache)
    environment.pop("PYTHONDONTWRITEBYTECODE", None)
    program = f"import time; t = time.perf_counter(); {statement}; print(time.perf_counter() - t)"
    times = [float(subprocess.run([sys.executable, "-c", program], env=environment,
                                  capture_output=True, text=True, check=True).stdout)
             for _ in range(repetitions + 1)]
    return statistics.median(times[1:])  # the first run compiled


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--stubs", required=True)
    parser.add_argument("--package", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                         "python"))
    parser.add_argument("--library")
    parser.add_argument("--repetitions", type=int, default=11)
    arguments = parser.parse_args()
    sys.path[:0] = [arguments.stubs, arguments.package]
    if arguments.library:
        os.environ["TARNWICK_LIBRARY"] = arguments.library
    process, port = start_server(arguments.server)
    rows: List[Tuple[str, str, str, float]] = []
    try:
        import tarnwick
        connection = tarnwick.connect(host="127.0.0.1", port=port, tls=False)
        raw = Raw(port)
        repetitions = arguments.repetitions

        [record_id] = connection.insert(tarnwick.Entity(
            name="bench-one", properties=[tarnwick.Property(f"p{j}", j) for j in range(10)]))
        calls = 200
        package_time, raw_time = alternate(
            lambda: [connection.retrieve(record_id) for _ in range(calls)],
            lambda: [raw.retrieve(record_id) for _ in range(calls)], repetitions)
        rows.append(("retrieve by id, per call", f"{package_time / calls * 1e6:.0f} µs",
                     f"{raw_time / calls * 1e6:.0f} µs", package_time / raw_time))

        package_rates, raw_rates = [], []
        for index in range(max(3, repetitions // 2)):
            pair = [(lambda: connection.retrieve(record_id), package_rates),
                    (lambda: raw.retrieve(record_id), raw_rates)]
            if index % 2:
                pair.reverse()
            for call, rates in pair:
                rates.append(throughput(call, 8, 1.0))
        package_rate, raw_rate = statistics.median(package_rates), statistics.median(raw_rates)
        rows.append(("8 Python threads retrieving", f"{package_rate:,.0f} /s",
                     f"{raw_rate:,.0f} /s", raw_rate / package_rate))

        batch = records(1000, 10)

        def package_insert() -> None:
            connection.insert(*[tarnwick.Entity(name=name, properties=[
                tarnwick.Property(p, v) for p, v in properties]) for name, properties in batch])

        package_time, raw_time = alternate(package_insert, lambda: raw.insert(batch), repetitions)
        rows.append(("insert 1,000 records × 10 properties, building included",
                     f"{package_time * 1e3:.0f} ms", f"{raw_time * 1e3:.0f} ms",
                     package_time / raw_time))

        connection.insert(tarnwick.Entity(name="BenchTable", role="RECORD_TYPE"))
        for start in range(0, 10_000, 2_000):
            connection.insert(*[tarnwick.Entity(
                name=f"row-{i}", parents=[tarnwick.Parent(name="BenchTable")],
                properties=[tarnwick.Property("a", i), tarnwick.Property("b", i * 0.5),
                            tarnwick.Property("c", f"text {i}")])
                for i in range(start, start + 2_000)])
        select = "SELECT name, a, b, c FROM BenchTable"
        package_time, raw_time = alternate(lambda: connection.select(select).rows(),
                                           lambda: raw.select(select), repetitions)
        rows.append(("SELECT 10,000 rows × 4 columns into Python values",
                     f"{package_time * 1e3:.0f} ms", f"{raw_time * 1e3:.0f} ms",
                     package_time / raw_time))
        package_time, raw_time = alternate(lambda: connection.select(select).columns(),
                                           lambda: raw.select(select), repetitions)
        rows.append(("SELECT 10,000 × 4 as columns (raw: rows)",
                     f"{package_time * 1e3:.0f} ms", f"{raw_time * 1e3:.0f} ms",
                     package_time / raw_time))
        package_time, raw_time = alternate(lambda: connection.find("FIND BenchTable"),
                                           lambda: raw.find("FIND BenchTable"), repetitions)
        rows.append(("FIND 10,000 entities into Python objects", f"{package_time * 1e3:.0f} ms",
                     f"{raw_time * 1e3:.0f} ms", package_time / raw_time))

        with tempfile.TemporaryDirectory() as directory:
            source = os.path.join(directory, "source.bin")
            with open(source, "wb") as stream:
                stream.write(os.urandom(1 << 20) * 64)
            file_id = connection.upload(source, "/bench/python/64.bin")
            target = os.path.join(directory, "target.bin")
            transfer_repetitions = max(3, repetitions // 2)
            package_down, raw_down = alternate(lambda: connection.download(file_id, target),
                                               lambda: raw.download(file_id, target),
                                               transfer_repetitions)
            counter = iter(range(1_000_000))
            package_up, raw_up = alternate(
                lambda: connection.upload(source, f"/bench/python/up-{next(counter)}.bin"),
                lambda: raw.upload(source, f"/bench/python/up-{next(counter)}.bin"),
                transfer_repetitions)
        rows.append(("download / upload 64 MiB",
                     f"{package_down * 1e3:.0f} / {package_up * 1e3:.0f} ms",
                     f"{raw_down * 1e3:,.0f} / {raw_up * 1e3:,.0f} ms",
                     max(package_down / raw_down, package_up / raw_up)))

        path = [arguments.stubs, arguments.package]
        with tempfile.TemporaryDirectory() as cache:
            package_import = import_time("import tarnwick", path, repetitions, cache)
            raw_import = import_time(
                "import grpc; from voskel.entity.v1 import main_pb2, main_pb2_grpc; "
                "from voskel.info.v1 import main_pb2 as info_pb2, main_pb2_grpc as info_grpc",
                path, repetitions, cache)
        rows.append(("`import tarnwick` (raw: grpc and the stubs)",
                     f"{package_import * 1e3:.0f} ms", f"{raw_import * 1e3:.0f} ms",
                     package_import / raw_import))
    finally:
        process.terminate()
        process.wait(timeout=30)

    print("| case | package | raw grpcio | ratio |")
    print("|---|---|---|---|")
    for case, package_figure, raw_figure, ratio in rows:
        print(f"| {case} | {package_figure} | {raw_figure} | {ratio:.2f} |")
    print("\n(8 threads: ratio = raw throughput / package throughput; "
          "transfers: the larger of the two ratios)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
