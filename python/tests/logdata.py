"""Generated access logs for the enrichment test and benchmark."""

from __future__ import annotations

import gzip
import pathlib

import numpy as np
import pandas


def write_logs(folder: pathlib.Path, rows: int, files: int, not_addresses: list[str],
               seed: int = 20261218) -> tuple[list[str], pandas.DataFrame]:
    """files CSV files (time,client,status) in folder, every other one gzip, of rows rows in
    all: uniform random client addresses, a third of them moved into runs of neighbours from
    one /24 network as real logs have them, and 5,000 values from not_addresses.

    Returns the paths and the whole table as a DataFrame of str."""
    rng = np.random.default_rng(seed)
    numbers = rng.integers(0, 2**32, rows, dtype=np.uint64)
    runs = rng.integers(0, rows, rows // 3)
    numbers[runs] = numbers[runs] // 256 * 256 + rng.integers(0, 256, len(runs), dtype=np.uint64)
    clients = [f"{n >> 24}.{n >> 16 & 255}.{n >> 8 & 255}.{n & 255}" for n in numbers.tolist()]
    if not_addresses:
        for row, value in zip(rng.integers(0, rows, 5000).tolist(),
                              rng.choice(not_addresses, 5000).tolist()):
            clients[row] = value
    statuses = rng.choice(["200", "404", "503"], rows).tolist()
    frame = pandas.DataFrame({"time": [str(i) for i in range(rows)], "client": clients,
                              "status": statuses})
    paths = []
    for i, part in enumerate(np.array_split(np.arange(rows), files)):
        path = folder / (f"access-{i:03}.csv" + (".gz" if i % 2 else ""))
        lines = [f"{row},{clients[row]},{statuses[row]}\n" for row in part.tolist()]
        with (gzip.open(path, "wt", compresslevel=1) if i % 2 else open(path, "w")) as f:
            f.write("time,client,status\n" + "".join(lines))
        paths.append(str(path))
    return paths, frame
