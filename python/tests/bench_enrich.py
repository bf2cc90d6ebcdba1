"""Time of geodex.enrich on a local Dask cluster against one process, on the same files.

    PYTHONPATH=build/release/python /usr/bin/python3 python/tests/bench_enrich.py \\
        --db data/geodex.dat --rows 8000000 --files 64 --workers 4

Writes the generated logs and both outputs under --work (default: a temporary folder), checks
that the two outputs are the same bytes after decompression, and prints both times.
"""

from __future__ import annotations

import argparse
import gzip
import pathlib
import sys
import tempfile
import time

import geodex.enrich as enrich
from logdata import write_logs

ROOT = pathlib.Path(__file__).resolve().parents[2]


def content(path: pathlib.Path) -> bytes:
    return gzip.open(path).read() if path.name.endswith(".gz") else path.read_bytes()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--db", default=str(ROOT / "data" / "geodex.dat"))
    parser.add_argument("--rows", type=int, default=8_000_000)
    parser.add_argument("--files", type=int, default=64)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--work", help="folder for the logs and outputs")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(args.work or scratch)
        (work / "logs").mkdir(parents=True, exist_ok=True)
        paths, _ = write_logs(work / "logs", args.rows, args.files, ["-", "unknown"])
        size = sum(pathlib.Path(p).stat().st_size for p in paths)
        print(f"{args.rows:,} rows in {args.files} files ({size / 2**20:.0f} MiB, half gzip)")

        started = time.perf_counter()
        enrich.enrich_here(paths, work / "one", args.db, "client")
        alone = time.perf_counter() - started
        with enrich.local_cluster(args.workers) as client:
            started = time.perf_counter()
            enrich.enrich(client, paths, work / "cluster", args.db, "client")
            together = time.perf_counter() - started

        for path in sorted((work / "one").iterdir()):
            if content(path) != content(work / "cluster" / path.name):
                print(f"outputs differ: {path.name}")
                return 1
        print(f"one process:                    {alone:7.2f} s  "
              f"({args.rows / alone / 1e6:.2f} M rows/s)")
        print(f"local cluster of {args.workers} processes:   {together:7.2f} s  "
              f"({args.rows / together / 1e6:.2f} M rows/s, x{alone / together:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
