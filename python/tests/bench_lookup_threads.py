"""lookup_many on lists of str from 1, 2, 4 and 8 Python threads, each thread calling it on a
list of its own (threads=1, so that the threads are the caller's), beside the module's own
lookup of the same addresses already parsed (a uint32 array for IPv4, an S16 array of keys
for the mixed set): the floor a list of str can approach, measured in the same run.

    build/release/cli/geodex build .cache/geo-whois-asn-country/geo-whois-asn-country-ipv4.csv \\
        .cache/geo-whois-asn-country/geo-whois-asn-country-ipv6.csv /tmp/both.dat
    PYTHONPATH=build/release/python taskset -c 4-11 /usr/bin/python3 \\
        python/tests/bench_lookup_threads.py --db /tmp/both.dat

The addresses are real ones: a range drawn at random from the file's ranges (gaps left out),
then an address drawn from it, seeded; "mixed" has one IPv6 address in --ipv6-share. Each
figure is the fastest of --repeat rounds, the contenders interleaved within each round.
"""

from __future__ import annotations

import argparse
import functools
import ipaddress
import os
import sys
import threading
import time
from typing import Any, Callable, Literal

import numpy as np

import geodex

SEED = 20270102
THREAD_COUNTS = (1, 2, 4, 8)
# Items a second for a list of IPv4 str on one thread, and the speed-up at 8 threads.
TARGET_ONE_THREAD = 25e6
TARGET_SPEEDUP_8 = 4.0


def sample(db: geodex.Database, count: int, version: Literal[4, 6],
           rng: np.random.Generator) -> list[int]:
    """count addresses of family version, each in a range drawn at random, gaps left out."""
    ranges = [(first, last) for first, last, code in db.ranges(version=version) if code != "--"]
    picks = rng.integers(0, len(ranges), count)
    offsets = rng.random(count)
    return [ranges[p][0] + int(o * (ranges[p][1] - ranges[p][0] + 1))
            for p, o in zip(picks.tolist(), offsets.tolist())]


def lookup_call(db: geodex.Database, batch: Any) -> Callable[[], Any]:
    return lambda: db.lookup_many(batch, threads=1)


def timed_threads(calls: list[Callable[[], Any]], rounds: int) -> float:
    """Seconds for every call to run rounds times, each in a thread of its own, all together."""
    start = threading.Barrier(len(calls) + 1)

    def work(call: Callable[[], Any]) -> None:
        start.wait()
        for _ in range(rounds):
            call()

    threads = [threading.Thread(target=work, args=(call,)) for call in calls]
    for thread in threads:
        thread.start()
    start.wait()
    began = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - began


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--db", required=True)
    parser.add_argument("--count", type=int, default=1_000_000, help="addresses a thread")
    parser.add_argument("--rounds", type=int, default=3, help="batches a thread, a timing")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--ipv6-share", type=int, default=10)
    args = parser.parse_args()

    db = geodex.Database(args.db)
    rng = np.random.default_rng(SEED)
    most = max(THREAD_COUNTS)
    sets: dict[str, list[tuple[list[str], Any]]] = {"IPv4": [], "mixed": []}
    for _ in range(most):
        numbers = sample(db, args.count, 4, rng)
        sets["IPv4"].append(([str(ipaddress.IPv4Address(n)) for n in numbers],
                             np.array(numbers, dtype=np.uint32)))
        six = set(rng.choice(args.count, args.count // args.ipv6_share, replace=False).tolist())
        v6 = iter(sample(db, len(six), 6, rng))
        addresses = [ipaddress.IPv6Address(next(v6)) if i in six else ipaddress.IPv4Address(n)
                     for i, n in enumerate(sample(db, args.count, 4, rng))]
        keys = np.array([(a if a.version == 6 else ipaddress.IPv6Address(
            (0xffff << 32) | int(a))).packed for a in addresses], dtype="S16")
        sets["mixed"].append(([str(a) for a in addresses], keys))
    for name, lists in sets.items():  # the floor answers as the list does
        for texts, parsed in lists[:1]:
            assert db.lookup_many(texts) == db.lookup_many(parsed).tolist(), name
    print(f"{db.info()['ranges']:,} IPv4 and {db.info()['ranges6']:,} IPv6 records in {args.db}; "
          f"{args.count:,} addresses a thread (seed {SEED}, mixed: 1 in {args.ipv6_share} IPv6); "
          f"{os.cpu_count()} processors, {len(os.sched_getaffinity(0))} usable")

    contenders: dict[tuple[str, str, int], Callable[[], float]] = {}
    for name, lists in sets.items():
        for threads in THREAD_COUNTS:
            for form, pick in (("list of str", 0), ("parsed array (floor)", 1)):
                batches: list[Any] = [lists[t][pick] for t in range(threads)]
                calls = [lookup_call(db, b) for b in batches]
                contenders[(name, form, threads)] = functools.partial(
                    timed_threads, calls, args.rounds)
    best = {key: float("inf") for key in contenders}
    for _ in range(args.repeat):
        for key, run in contenders.items():
            best[key] = min(best[key], run())

    rate = {key: threads * args.rounds * args.count / seconds
            for (key, seconds), threads in zip(best.items(), (k[2] for k in best))}
    met = True
    for name in sets:
        print(f"\n{name}: M addresses/s over all threads; speed-up against 1 thread; "
              "str against the floor")
        print(f"{'threads':>7} {'list of str':>12} {'x1':>6} {'floor':>10} {'x1':>6} "
              f"{'str/floor':>10}")
        for threads in THREAD_COUNTS:
            text = rate[(name, "list of str", threads)]
            floor = rate[(name, "parsed array (floor)", threads)]
            print(f"{threads:7} {text / 1e6:12.2f} "
                  f"{text / rate[(name, 'list of str', 1)]:6.2f} {floor / 1e6:10.2f} "
                  f"{floor / rate[(name, 'parsed array (floor)', 1)]:6.2f} {text / floor:10.2f}")
    one = rate[("IPv4", "list of str", 1)]
    speedup = rate[("IPv4", "list of str", 8)] / one
    met = one >= TARGET_ONE_THREAD and speedup >= TARGET_SPEEDUP_8
    print(f"\nIPv4 list of str: {one / 1e6:.2f} M/s on 1 thread (target "
          f"{TARGET_ONE_THREAD / 1e6:.0f}: {'met' if one >= TARGET_ONE_THREAD else 'MISSED'}), "
          f"x{speedup:.2f} at 8 threads (target x{TARGET_SPEEDUP_8:.0f}: "
          f"{'met' if speedup >= TARGET_SPEEDUP_8 else 'MISSED'})")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
