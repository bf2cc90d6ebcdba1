"""geodex.enrich on local Dask clusters of 1, 2, 4 and 8 workers against the geodex enrich
tool on one core, on the same plain CSV bytes, in one run.

    PYTHONPATH=build/release/python /usr/bin/python3 python/tests/bench_enrich.py \\
        --db data/geodex.dat --tool build/release/cli/geodex --rows 2000000 --files 16

Generates one log file of --rows rows (time,client,status; random addresses, runs of
neighbours, values that are no address) and copies it --files times, then times the tool over
all files (into one output file) and geodex.enrich on each cluster size. Every output of the clusters
must be the tool's bytes, the added header aside. Prints MB/s per core (wall time x
workers) and per CPU-second (the workers' own CPU time), and each against the tool.
"""

from __future__ import annotations

import argparse
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import geodex.enrich as enrich
from logdata import write_logs

ROOT = pathlib.Path(__file__).resolve().parents[2]
TARGET_PER_CORE = 0.5  # of the tool's speed on one core


def worker_cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--db", default=str(ROOT / "data" / "geodex.dat"))
    parser.add_argument("--tool", default=str(ROOT / "build" / "release" / "cli" / "geodex"))
    parser.add_argument("--rows", type=int, default=2_000_000, help="rows of each file")
    parser.add_argument("--files", type=int, default=16)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--block-size", type=int, default=None,
                        help="bytes a task enriches (default: the run's own choice)")
    parser.add_argument("--repeat", type=int, default=2, help="rounds; the fastest counts")
    parser.add_argument("--work", help="folder for the logs and outputs")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(args.work or scratch)
        logs = work / "logs"
        logs.mkdir(parents=True, exist_ok=True)
        [first], _ = write_logs(logs, args.rows, 1, ["-", "unknown"])
        paths = [first]
        for i in range(1, args.files):
            paths.append(str(shutil.copyfile(first, logs / f"copy-{i:03}.csv")))
        size = sum(pathlib.Path(p).stat().st_size for p in paths)
        print(f"{args.files} files of {args.rows:,} rows, {size / 1e6:,.0f} MB in all; "
              "blocks of " + (f"{args.block_size >> 20} MiB" if args.block_size is not None
                              else "the run's choice"))

        # The tool writes a file too, as the clusters do.
        tool_seconds = float("inf")
        for _ in range(args.repeat):
            with open(work / "tool-output.csv", "wb") as out:
                started = time.perf_counter()
                subprocess.run([args.tool, "enrich", "--field", "2", "--delimiter", ",", args.db,
                                *paths], stdout=out, stderr=subprocess.DEVNULL, check=True)
                tool_seconds = min(tool_seconds, time.perf_counter() - started)
            (work / "tool-output.csv").unlink()
        tool_rate = size / tool_seconds / 1e6
        print(f"\n{'contender':34} {'s':>7} {'MB/s':>8} {'MB/s/core':>10} {'x tool':>7} "
              f"{'MB/CPU-s':>9} {'x tool':>7}")
        print(f"{'geodex enrich, 1 core':34} {tool_seconds:7.2f} {tool_rate:8.0f} "
              f"{tool_rate:10.0f} {1:7.2f} {tool_rate:9.0f} {1:7.2f}")

        expected = subprocess.run([args.tool, "enrich", "--field", "2", "--delimiter", ",",
                                   args.db, first], capture_output=True, check=True).stdout
        met = True
        for workers in map(int, args.workers.split(",")):
            with enrich.local_cluster(workers) as client:
                best, cpu = float("inf"), 0.0
                for round_ in range(args.repeat):
                    output = work / f"out-{workers}-{round_}"
                    before = sum(client.run(worker_cpu_seconds).values())
                    started = time.perf_counter()
                    enrich.enrich(client, paths, output, args.db, "client",
                                  block_size=args.block_size)
                    seconds = time.perf_counter() - started
                    spent = sum(client.run(worker_cpu_seconds).values()) - before
                    if seconds < best:
                        best, cpu = seconds, spent
                    got = (output / pathlib.Path(first).name).read_bytes()
                    if got.split(b"\n", 1)[1] != expected.split(b"\n", 1)[1]:
                        print(f"{workers} workers: output differs from the tool's")
                        return 1
                    shutil.rmtree(output)
            rate = size / best / 1e6
            per_core = rate / workers
            per_cpu = size / cpu / 1e6 if cpu > 0 else float("nan")
            met = met and per_core >= TARGET_PER_CORE * tool_rate
            print(f"{f'geodex.enrich, {workers} workers':34} {best:7.2f} {rate:8.0f} "
                  f"{per_core:10.0f} {per_core / tool_rate:7.2f} {per_cpu:9.0f} "
                  f"{per_cpu / tool_rate:7.2f}")
        print(f"\ntarget: {TARGET_PER_CORE} x the tool per core: " + ("met" if met else "MISSED"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
