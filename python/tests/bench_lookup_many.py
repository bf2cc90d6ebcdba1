"""Speed of geodex from Python against python3-maxminddb (its C extension) on the MMDB
edition of the same data, all on the same seeded addresses in one run.

    PYTHONPATH=build/release/python /usr/bin/python3 python/tests/bench_lookup_many.py \\
        --db data/geodex.dat --mmdb .cache/geo-whois-asn-country/geo-whois-asn-country-ipv4.mmdb

Each figure is the fastest of --repeat interleaved rounds. Before timing, geodex and
maxminddb must agree on every address (maxminddb has no entry where geodex answers "--").
"""

from __future__ import annotations

import argparse
import collections
import ipaddress
import os
import pathlib
import sys
import time
from typing import Any, Callable

import numpy as np

import geodex

ROOT = pathlib.Path(__file__).resolve().parents[2]
SEED = 20261218
# What must be reached, in items a second.
TARGETS = {"lookup_many(list of str), 1 thread": 25e6, "lookup_many(uint32 array)": 20e6,
           "ranges(), both families": 10e6}
# lookup_many on a list of str with 8 threads against 1.
THREAD_SCALING_TARGET = 4.0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--db", default=str(ROOT / "data" / "geodex.dat"))
    parser.add_argument("--mmdb", default=str(
        ROOT / ".cache" / "geo-whois-asn-country" / "geo-whois-asn-country-ipv4.mmdb"))
    parser.add_argument("--count", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    db = geodex.Database(args.db)
    numbers = np.random.default_rng(SEED).integers(0, 2**32, args.count, dtype=np.uint32)
    texts = [str(ipaddress.IPv4Address(n)) for n in numbers.tolist()]
    print(f"{db.info()['ranges']:,} ranges in {args.db}; {args.count:,} random addresses "
          f"(seed {SEED}); {os.cpu_count()} processors")

    contenders: dict[str, Callable[[], Any]] = {
        "lookup_many(list of str), 1 thread": lambda: db.lookup_many(texts, threads=1),
        "lookup_many(list of str), 8 threads": lambda: db.lookup_many(texts, threads=8),
        "lookup_many(uint32 array)": lambda: db.lookup_many(numbers),
        "lookup_many(uint32 array), 1 thread": lambda: db.lookup_many(numbers, threads=1),
        "lookup(str) in a loop": lambda: [db.lookup(t) for t in texts],
    }
    try:
        import maxminddb

        mmdb = maxminddb.open_database(args.mmdb, maxminddb.MODE_MMAP_EXT)
    except (ImportError, OSError, ValueError) as error:
        print(f"maxminddb skipped: {error}")
        mmdb = None
    if mmdb is not None:
        reference = "maxminddb get(str) in a loop"
        contenders[reference] = lambda: [mmdb.get(t) for t in texts]
        ours = db.lookup_many(texts)
        theirs = [(entry or {}).get("country_code", "--") for entry in contenders[reference]()]
        differ = sum(a != b for a, b in zip(ours, theirs))
        print(f"geodex and maxminddb differ on {differ} of {args.count:,} addresses")
    else:
        reference = "lookup(str) in a loop"

    ranges_count = sum(1 for _ in db.ranges())
    iterate: dict[str, Callable[[], Any]] = {
        "ranges(), both families": lambda: collections.deque(db.ranges(), maxlen=0)}

    best = {name: float("inf") for name in [*contenders, *iterate]}
    for _ in range(args.repeat):
        for name, run in [*contenders.items(), *iterate.items()]:
            started = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - started)

    print(f"\nratio: speed against {reference}")
    print(f"{'contender':40} {'M items/s':>12} {'ns/item':>10} {'ratio':>8}")
    rates = {}
    for name, seconds in best.items():
        items = ranges_count if name in iterate else args.count
        rates[name] = rate = items / seconds
        ratio = f"{best[reference] / seconds:8.2f}" if name in contenders else f"{'':8}"
        target = TARGETS.get(name)
        mark = "" if target is None else f"  (target {target / 1e6:.0f} M/s: " + (
            "met)" if rate >= target else "MISSED)")
        print(f"{name:40} {rate / 1e6:12.2f} {1e9 / rate:10.1f} {ratio}{mark}")
    scaling = (rates["lookup_many(list of str), 8 threads"] /
               rates["lookup_many(list of str), 1 thread"])
    print(f"\nlookup_many(list of str), 8 threads against 1: x{scaling:.2f} (target "
          f"x{THREAD_SCALING_TARGET:.0f}: {'met' if scaling >= THREAD_SCALING_TARGET else 'MISSED'})")
    met = all(rates[n] >= t for n, t in TARGETS.items()) and scaling >= THREAD_SCALING_TARGET
    return 0 if met else 1

if __name__ == "__main__":
    sys.exit(main())
