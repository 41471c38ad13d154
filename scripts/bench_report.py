#!/usr/bin/env python3
"""Turns the Google Benchmark JSON files of scripts/bench.sh into
bench/RESULTS.md and prints the ratios.

Every case "<case>/library" is paired with "<case>/baseline" of the same run
(same arguments, same thread count); the figures are medians over the
repetitions. A case that several files report (a program run in several
rounds) counts with its median over the rounds. Usage: bench_report.py --output FILE RESULT.json...
"""

import argparse
import json
import os
import re
import sys

# Case name -> (kind, target, comparison). Kinds:
#   time        ratio of the median real times (lower is better)
#   throughput  ratio of items or bytes per second (higher is better)
#   per_cell    time per cell, reported without target
#   startup     difference of the start times in milliseconds
CASES = [
    ("retrieve_one", "time", 1.25,
     "one transaction (Execute) retrieving one entity vs one raw unary MultiTransaction"),
    ("retrieve_one_vs_async_thread", "time", None,
     "the transaction started with ExecuteAsynchronously (run on a pooled worker) and waited "
     "for vs the raw call made on a new std::async thread, as the library ran each execution "
     "before"),
    ("retrieve_shared_connection", "throughput", 0.8,
     "caller threads sharing one connection vs the same threads making raw calls"),
    ("retrieve_shared_connection_vs_async_thread", "throughput", None,
     "the same threads with ExecuteAsynchronously, vs the same threads making each raw call on a new std::async thread"),
    ("insert_10000x10", "time", 1.2,
     "inserting 10,000 entities x 10 properties (building included) vs raw build + send"),
    ("insert_10000x10_moved", "time", None,
     "the same, the entities handed over with InsertEntity(Entity&&) (no copy)"),
    ("async_insert_10000x10", "time", 1.10,
     "inserting 10,000 entities x 10 properties against the in-process asynchronous server "
     "(which answers from memory) vs raw build + send"),
    ("async_insert_10000x10_moved", "time", None,
     "the same with InsertEntity(Entity&&)"),
    ("select_read", "per_cell", 3.0,
     "reading a 10,000-row, 4-column SELECT result cell by cell, by column name, with "
     "GetValue (each value takes a share of the transaction's storage)"),
    ("select_read_borrowed", "per_cell", 3.0,
     "the same with BorrowValue (values borrowed from the table, no share taken)"),
    ("select_query", "time", None,
     "the whole 10,000-row SELECT: transaction with ResultTable vs raw call"),
    ("upload", "throughput", 0.9,
     "file upload (4096-byte chunks) vs raw RegisterFileUpload + FileUpload stream + insert"),
    ("download", "throughput", 0.9,
     "file download vs raw retrieve + FileDownload stream into a file"),
    ("download_vs_async_api", "throughput", None,
     "file download vs the raw calls through the asynchronous API (completion queue, "
     "AsyncNext) that the library's handlers use"),
    ("async_retrieve_one", "time", 1.05,
     "against the in-process asynchronous server: one transaction (Execute) retrieving one "
     "entity vs one raw synchronous MultiTransaction on a reused channel"),
    ("async_retrieve_shared_connection", "throughput", 0.95,
     "the same from 8 and 64 threads sharing one connection vs as many threads making raw "
     "synchronous calls on one channel"),
    ("async_upload_advertised_4096", "throughput", 2.0,
     "upload with the server advertising 4096-byte chunks vs a raw stream of 4096-byte "
     "messages each written alone (the library's former wire behaviour)"),
    ("async_upload_advertised_65536", "throughput", 0.95,
     "upload with the server advertising 64 KiB chunks vs a raw 64 KiB client stream"),
    ("async_download", "throughput", 0.95,
     "download with the server sending messages of `chunk` bytes (4 KiB and 64 KiB) vs a raw "
     "FileDownload stream, both writing a temporary file that is synced and renamed, on a "
     "tmpfs"),
    ("upload_vs_former_advertised_4096", "throughput", 2.0,
     "a 64 MiB upload with the in-process asynchronous server advertising 4096-byte chunks: "
     "this library vs the library at 356e6f8 (4096-byte messages, each flushed alone, on a "
     "new thread per execution), the same program built against each and run by turns, "
     "medians over three rounds"),
    ("upload_vs_former_advertised_4096_server_process", "throughput", 2.0,
     "the same with the server in a child process, so that the client's gRPC pollers do "
     "not serve the server's sockets as well"),
    ("startup", "startup", 5.0,
     "starting a program linked to libtarnwick vs a plain C++ program"),
    ("startup_over_dependencies", "startup", None,
     "the same, vs a program linked to libtarnwick's dependencies only"),
    ("startup_with_configuration", "startup", None,
     "linked program finding a client configuration file vs a plain program"),
]

# Cases measured against a figure of their own rather than a baseline:
# (case, kind, target, benchmark names, description). Kinds:
#   speedup     throughput of the first benchmark / that of the second
#               (higher is better)
#   cpu_ns      CPU time per iteration of the benchmark in nanoseconds
#               (per thread with several threads; lower is better)
FIGURES = [
    ("parallel_download", "speedup", 3.0,
     ("BM_Download/parallel:4", "BM_Download/parallel:1"),
     "`bench_parallel_transfers`: one transaction downloading 64 files of 4 MiB with 4 "
     "transfers at once vs one at a time, against the in-process test server, every file "
     "on a tmpfs"),
    ("parallel_upload", "speedup", 3.0,
     ("BM_Upload/parallel:4", "BM_Upload/parallel:1"),
     "the same 64 files uploaded as new file entities in one transaction"),
    ("rejected_log_record", "cpu_ns", 2.0, ("BM_RejectedRecord",),
     "`bench_logging_rejected`: one log record below the threshold, a channel constant, a "
     "text and a number, on a warm thread"),
    ("rejected_log_record", "cpu_ns", 2.0, ("BM_RejectedRecord/threads:8",),
     "the same on 8 threads at once (CPU time per record and thread)"),
    ("rejected_log_record_c_function", "cpu_ns", None, ("BM_RejectedRecordCFunction",),
     "a rejected record through the C interface's log function (a call into the library "
     "with the channel as a C string)"),
    ("rejected_trace_enter_leave", "cpu_ns", None, ("BM_RejectedTraceEnterLeave",),
     "one trace object below the threshold (two rejected records, entry and exit)"),
]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(paths):
    context = None
    runs = {}
    rounds = {}
    errors = {}
    for path in paths:
        with open(path) as handle:
            data = json.load(handle)
        context = context or data.get("context", {})
        for run in data.get("benchmarks", []):
            if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
                continue
            if run.get("error_occurred"):
                errors[run["run_name"]] = {"error": run.get("error_message", "error")}
                continue
            rounds.setdefault(run["run_name"], []).append(run)
    for name, reported in rounds.items():
        reported.sort(key=real_ns)
        runs[name] = reported[(len(reported) - 1) // 2]
    runs.update(errors)
    return context, runs


def real_ns(run):
    return run["real_time"] * UNIT_NS[run.get("time_unit", "ns")]


def cpu_ns(run):
    return run["cpu_time"] * UNIT_NS[run.get("time_unit", "ns")]


def by_clean_name(runs, wanted):
    """The run whose name without Google Benchmark's run options is `wanted`."""
    for name, run in runs.items():
        if clean(name) == wanted:
            return run
    return None


def figure_row(runs, case, kind, target, names):
    """A table row and a summary line of a FIGURES case; None when it did not run."""
    found = [by_clean_name(runs, name) for name in names]
    if all(run is None for run in found):
        return None
    variant = names[0].split("/", 1)[1] if "/" in names[0] else "-"
    failed = [run for run in found if run is None or "error" in run]
    if failed:
        error = next((run["error"] for run in failed if run is not None), "missing")
        return (f"| {case} | {variant} | error: {error} | | | | no | | | |",
                f"{case} {variant}: ERROR {error}")
    if kind == "speedup":
        value = rate(found[0]) / rate(found[1])
        shown = (fmt_rate(found[0]), fmt_rate(found[1]), f"{value:.2f}x")
        target_text = f">= {target}x" if target else "-"
        met = ("yes" if value >= target else "no") if target else ""
    else:  # cpu_ns
        value = cpu_ns(found[0])
        shown = (f"{value:.2f} ns", "-", "-")
        target_text = f"<= {target} ns" if target else "-"
        met = ("yes" if value <= target else "no") if target else ""
    cpu = ""
    if kind == "speedup" and all("process_cpu_ms" in run for run in found):
        cpu = " / ".join(fmt_time(run["process_cpu_ms"] * 1e6) for run in found)
    return (f"| {case} | {variant} | {shown[0]} | {shown[1]} | {shown[2]} | {target_text} | "
            f"{met} | | | {cpu} |",
            f"{case:28} {variant:22} {'figure' if kind == 'cpu_ns' else 'ratio'} "
            f"{shown[0] if kind == 'cpu_ns' else shown[2]:>10}  target {target_text:22} {met}")


# Sections of bench/RESULTS.md written by hand from programs that this
# script does not run (their authors keep them up to date): a report keeps
# each such section of the file it replaces as it was, from its heading to
# the next heading of the same level.
KEPT_SECTIONS = ["## Python package against raw grpcio"]


def kept_sections(path):
    if not os.path.exists(path):
        return []
    with open(path) as handle:
        lines = handle.read().split("\n")
    sections = []
    for heading in KEPT_SECTIONS:
        if heading not in lines:
            continue
        start = lines.index(heading)
        end = next((i for i in range(start + 1, len(lines))
                    if lines[i].startswith("## ")), len(lines))
        sections.append("\n".join(lines[start:end]).rstrip("\n"))
    return sections


def rate(run):
    for key in ("items_per_second", "bytes_per_second"):
        if key in run:
            return run[key]
    return None


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def fmt_rate(run):
    if "bytes_per_second" in run:
        return f"{run['bytes_per_second'] / 2**20:.1f} MiB/s"
    return f"{run['items_per_second']:.0f}/s"


def clean(name):
    """A benchmark name without the run options that Google Benchmark appends."""
    return re.sub(r"/(real_time|min_time:[0-9.]+|iterations:\d+|repeats:\d+)", "", name)


def variant(name, case):
    rest = re.sub(r"^/(library|baseline)", "", clean(name[len(case):]))
    return rest.strip("/")


def pairs(runs, case):
    for name, library in sorted(runs.items()):
        if not name.startswith(case + "/library"):
            continue
        baseline = runs.get(name.replace(case + "/library", case + "/baseline", 1))
        yield variant(name, case), library, baseline


def rss(run):
    """Peak resident set and, in parentheses, its growth during the case."""
    if run and "peak_rss_MiB" in run:
        text = f"{run['peak_rss_MiB']:.1f}"
        if "rss_before_MiB" in run:
            text += f" (+{run['peak_rss_MiB'] - run['rss_before_MiB']:.1f})"
        return text
    return ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("results", nargs="+")
    arguments = parser.parse_args()
    context, runs = load(arguments.results)

    lines = []
    summary = []
    lines.append("# Benchmark results")
    lines.append("")
    lines.append("Written by `scripts/bench.sh`; do not edit by hand. Each case runs through "
                 "the library and, in the same program against the same `tarnwick-testserver` "
                 "(a separate process on loopback), written directly against the generated "
                 "gRPC stubs and protobuf messages (the baseline). Figures are medians of the "
                 "repetitions. A ratio is library / baseline: of the times for `time` cases "
                 "(smaller is better), of the throughputs for `throughput` cases (larger is "
                 "better). \"Slowest\" is the slowest single transaction or call of a run, with "
                 "several threads the mean of each thread's slowest "
                 "(the execution waits on its completion queue with a one-second deadline; an "
                 "event must end the wait at once). \"Process CPU\" is the CPU time of the "
                 "whole process per iteration (client, gRPC's threads and an in-process server; "
                 "for the parallel transfers per transaction, 4 at once / 1 at a time), which the "
                 "machine's other work stretches less than the wall time. Cases measured "
                 "against a figure of their own (the parallel transfers: 4 at once against 1 "
                 "at a time; the rejected log records: CPU time per record) follow the paired "
                 "ones.")
    lines.append("")
    lines.append(f"- CPU cores: {context.get('num_cpus', '?')}"
                 f" ({context.get('mhz_per_cpu', '?')} MHz)")
    load_avg = context.get("load_avg")
    if load_avg:
        lines.append("- load average when the first program started: "
                     + ", ".join(f"{value:.2f}" for value in load_avg))
    lines.append(f"- date: {context.get('date', '?')}")
    lines.append("")
    lines.append("| Case | Variant | Library | Baseline | Ratio | Target | Met | "
                 "Peak RSS library / baseline, MiB (growth in the case) | Slowest library / baseline | "
                 "Process CPU per iteration library / baseline |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|")

    for case, kind, targets, _ in CASES:
        for name, library, baseline in pairs(runs, case):
            target = targets.get(name) if isinstance(targets, dict) else targets
            if "error" in library or baseline is None or "error" in baseline:
                error = library.get("error") or (baseline or {}).get("error") or "no baseline"
                lines.append(f"| {case} | {name} | error: {error} | | | | no | | | |")
                summary.append(f"{case} {name}: ERROR {error}")
                continue
            met = ""
            if kind == "time":
                value = real_ns(library) / real_ns(baseline)
                shown = (fmt_time(real_ns(library)), fmt_time(real_ns(baseline)), f"{value:.3f}")
                target_text = f"<= {target}" if target else "-"
                met = ("yes" if value <= target else "no") if target else ""
            elif kind == "throughput":
                value = rate(library) / rate(baseline)
                shown = (fmt_rate(library), fmt_rate(baseline), f"{value:.3f}")
                target_text = f">= {target}" if target else "-"
                met = ("yes" if value >= target else "no") if target else ""
                if "peak_rss_MiB" in library:
                    target_text += ", RSS < 64 MiB"
                    if library["peak_rss_MiB"] >= 64:
                        met = "no"
            elif kind == "per_cell":
                cells = library.get("cells") or 1
                per_library = real_ns(library) / cells
                per_baseline = real_ns(baseline) / (baseline.get("cells") or 1)
                value = per_library / per_baseline
                shown = (f"{per_library:.1f} ns/cell", f"{per_baseline:.1f} ns/cell",
                         f"{value:.1f}")
                target_text = f"<= {target}" if target else "report"
                met = ("yes" if value <= target else "no") if target else ""
            else:  # startup
                value = (real_ns(library) - real_ns(baseline)) / 1e6
                shown = (fmt_time(real_ns(library)), fmt_time(real_ns(baseline)),
                         f"{value:+.2f} ms")
                target_text = f"<= +{target} ms" if target else "-"
                met = ("yes" if value <= target else "no") if target else ""
            memory = ""
            if "peak_rss_MiB" in library:
                memory = f"{rss(library)} / {rss(baseline)}"
            slowest = ""
            if "max_ms" in library and "max_ms" in baseline:
                slowest = f"{library['max_ms']:.2f} ms / {baseline['max_ms']:.2f} ms"
            cpu = ""
            if "process_cpu_us" in library and "process_cpu_us" in baseline:
                cpu = (f"{fmt_time(library['process_cpu_us'] * 1e3)} / "
                       f"{fmt_time(baseline['process_cpu_us'] * 1e3)}")
            lines.append(f"| {case} | {name or '-'} | {shown[0]} | {shown[1]} | {shown[2]} | "
                         f"{target_text} | {met} | {memory} | {slowest} | {cpu} |")
            summary.append(f"{case:28} {name or '-':22} ratio {shown[2]:>10}  target "
                           f"{target_text:22} {met}")

    for case, kind, target, names, _ in FIGURES:
        row = figure_row(runs, case, kind, target, names)
        if row:
            lines.append(row[0])
            summary.append(row[1])

    lines.append("")
    lines.append("Cases:")
    lines.append("")
    for case, _, _, description in CASES:
        lines.append(f"- `{case}`: {description}.")
    for case, kind, _, names, description in FIGURES:
        compared = " vs ".join(f"`{name}`" for name in names)
        lines.append(f"- `{case}` ({compared}): {description}.")
    lines.append("")

    arena = [(name, run) for name, run in sorted(runs.items()) if name.startswith("arena/")]
    if arena:
        lines.append("## Arena memory retained per transaction")
        lines.append("")
        lines.append("Growth per executed transaction, starting from a reset arena: the "
                     "arena's `SpaceUsed` (bytes handed out) and `SpaceAllocated` (bytes it "
                     "took from the allocator), and the heap in use (`mallinfo2`), which also "
                     "counts the buffers of long arena strings (freed with the arena too). "
                     "Nothing of it is freed before `reset_arena`; see README.md.")
        lines.append("")
        lines.append("| Transaction | Arena used / transaction | Arena allocated / transaction "
                     "| Heap / transaction |")
        lines.append("|---|---|---|---|")
        for name, run in arena:
            if "error" in run:
                lines.append(f"| {name} | error: {run['error']} | | |")
                continue
            label = clean(name)
            used = run.get("arena_bytes_per_transaction", 0)
            allocated = run.get("arena_allocated_bytes_per_transaction", 0)
            heap = run.get("heap_bytes_per_transaction", 0)
            lines.append(f"| {label} | {used:,.0f} B | {allocated:,.0f} B | {heap:,.0f} B |")
            summary.append(f"{label:51} arena {used:,.0f} bytes per transaction")
        lines.append("")

    memory = [(name, run) for name, run in sorted(runs.items()) if name.startswith("memory/")]
    if memory:
        lines.append("## Memory after long runs")
        lines.append("")
        lines.append("`bench_memory_retention`: resident memory (VmRSS after `malloc_trim`) and "
                     "heap in use (`mallinfo2`, all malloc arenas) at the end of the warm-up "
                     "(the first 10,000 iterations, or the first tenth) and at the end, against "
                     "a server in the same process that stores nothing. Target: growth at most "
                     "1 MiB, 0 bytes retained per transaction. Before the storage was shared "
                     "by its objects (every message on the process-wide arena until "
                     "`reset_arena`), the same program (at 2 % of the counts) retained "
                     "5,285 B per retrieval, 104,621 B per insertion of 10 records, "
                     "935,803 B per 1,000-row SELECT and 4,415 B per retrieval with 64 "
                     "threads, growing without bound.")
        lines.append("")
        lines.append("| Case | Transactions after warm-up | RSS warm / end, MiB | "
                     "Heap warm / end, MiB | Heap retained / transaction | Flat |")
        lines.append("|---|---|---|---|---|---|")
        for name, run in memory:
            if "error" in run:
                lines.append(f"| {name} | error: {run['error']} | | | | |")
                continue
            label = clean(name)
            flat = "yes" if run.get("flat", 0) >= 1 else "no"
            lines.append(
                f"| {label} | {run.get('transactions', 0):,.0f} | "
                f"{run.get('warm_rss_MiB', 0):.2f} / {run.get('end_rss_MiB', 0):.2f} | "
                f"{run.get('warm_heap_MiB', 0):.2f} / {run.get('end_heap_MiB', 0):.2f} | "
                f"{run.get('heap_bytes_per_transaction', 0):,.1f} B | {flat} |")
            summary.append(f"{label:51} heap {run.get('heap_bytes_per_transaction', 0):,.1f} "
                           f"bytes per transaction, flat {flat}")
        lines.append("")

    others = [(name, run) for name, run in sorted(runs.items())
              if not name.startswith("arena/") and not name.startswith("memory/")
              and not any(name.startswith(case + "/") for case, _, _, _ in CASES)]
    if others:
        lines.append("## Other benchmarks")
        lines.append("")
        lines.append("| Benchmark | Time | Throughput | Peak RSS (MiB) | Peak RSS < 64 MiB |")
        lines.append("|---|---|---|---|---|")
        for name, run in others:
            if "error" in run:
                lines.append(f"| {name} | error: {run['error']} | | | |")
                continue
            throughput = fmt_rate(run) if rate(run) else ""
            below = ""
            if "peak_rss_MiB" in run:
                below = "yes" if run["peak_rss_MiB"] < 64 else "no"
            lines.append(f"| {name} | {fmt_time(real_ns(run))} | {throughput} | {rss(run)} "
                         f"| {below} |")
        lines.append("")

    # Hand-written sections (run conditions, profiles, figures of programs
    # that bench.sh does not run) live in NOTES.md next to the output.
    notes = os.path.join(os.path.dirname(os.path.abspath(arguments.output)), "NOTES.md")
    if os.path.exists(notes):
        with open(notes) as handle:
            lines.append(handle.read().rstrip("\n"))
        lines.append("")

    for section in kept_sections(arguments.output):
        lines.append(section)
        lines.append("")

    os.makedirs(os.path.dirname(os.path.abspath(arguments.output)), exist_ok=True)
    with open(arguments.output, "w") as handle:
        handle.write("\n".join(lines))
    print("\n".join(summary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
