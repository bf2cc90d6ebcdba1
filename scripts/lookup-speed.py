#!/usr/bin/env python3
"""geodex lookup on a stream against its floor, in one run.

   scripts/lookup-speed.py [--build build/release] [--addresses 20000000] [--runs 5]
                           [--baseline OTHER_GEODEX] [--threads 1,8]
                           [--pin-one 3] [--pin-many 2-13]

Builds a database from the real source in .cache/ (the IPv4 and IPv6 tables of
geo-whois-asn-country), writes COUNT seeded random IPv4 addresses to a file, and times, each
run interleaved with the others and the fastest kept:
  the floor: geodex-line-splitter (standard input cut into lines, each written back with a
             tab and a code, no parse or lookup), from the file and from a pipe;
  geodex lookup with each thread count, from the file (standard input redirected) and from a
  pipe (cat FILE |); and the same for --baseline, another geodex binary, when given.
Each contender's own process is pinned with taskset (one thread and the splitter to --pin-one,
more threads to --pin-many; "" leaves it free); cat is not. Output goes to /dev/null. Prints addresses a second, each ratio to the floor and each thread
count's speed-up over one thread, with the machine's load average before and after.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(command, stdin_path=None):
    start = time.perf_counter()
    if stdin_path is None:
        subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    else:
        with open(stdin_path, "rb") as stdin:
            subprocess.run(command, stdin=stdin, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--addresses", type=int, default=20_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--baseline", help="another geodex binary, timed beside")
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--pin-one", default="3", help="cores of one thread and the splitter")
    parser.add_argument("--pin-many", default="2-13", help="cores of more threads")
    args = parser.parse_args()

    def pinned(cores, command):
        return (["taskset", "-c", cores] if cores else []) + command
    geodex = os.path.join(args.build, "cli", "geodex")
    splitter = os.path.join(args.build, "bench", "geodex-line-splitter")
    source = os.path.join(ROOT, ".cache", "geo-whois-asn-country")
    tables = [os.path.join(source, f"geo-whois-asn-country-ipv{v}.csv") for v in (4, 6)]
    for path in [geodex, splitter] + tables:
        if not os.path.exists(path):
            sys.exit(f"lookup-speed: {path} is missing (build the release preset, fetch the data)")
    threads = [int(t) for t in args.threads.split(",")]
    with tempfile.TemporaryDirectory() as work:
        database = os.path.join(work, "geodex.dat")
        subprocess.run([geodex, "build"] + tables + [database], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        addresses = os.path.join(work, "addresses.txt")
        with open(addresses, "wb") as out:
            subprocess.run([splitter, "--generate", str(args.addresses), "20261218"], check=True,
                           stdout=out)
        one = pinned(args.pin_one, [splitter])
        contenders = {"floor (splitter), file": (one, addresses),
                      "floor (splitter), pipe": (f"cat {addresses} | {' '.join(one)}", None)}
        programs = [("geodex", geodex)]
        if args.baseline:
            programs.append(("baseline", args.baseline))
        for name, program in programs:
            for n in threads:
                command = pinned(args.pin_one if n == 1 else args.pin_many,
                                 [program, "lookup", "--threads", str(n), database])
                contenders[f"{name} {n} thread{'s' if n > 1 else ''}, file"] = (command, addresses)
                contenders[f"{name} {n} thread{'s' if n > 1 else ''}, pipe"] = (
                    f"cat {addresses} | {' '.join(command)}", None)
        load_before = os.getloadavg()
        best = {name: float("inf") for name in contenders}
        for _ in range(args.runs):
            for name, (command, stdin_path) in contenders.items():
                best[name] = min(best[name], timed(command, stdin_path))
        load_after = os.getloadavg()
    print(f"{args.addresses:,} random addresses; fastest of {args.runs} interleaved runs; "
          f"{os.cpu_count()} cores, pinned to {args.pin_one or '-'} / {args.pin_many or '-'}; "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after")
    floor = {"file": best["floor (splitter), file"], "pipe": best["floor (splitter), pipe"]}
    for name, seconds in best.items():
        kind = name.rsplit(", ", 1)[1]
        rate = args.addresses / seconds / 1e6
        print(f"  {name:34} {seconds * 1e3:8.1f} ms {rate:7.1f} M/s  {floor[kind] / seconds:5.2f} x floor")
    for name, _ in programs:
        for kind in ("file", "pipe"):
            one = best.get(f"{name} 1 thread, {kind}")
            for n in threads:
                if n == 1 or one is None:
                    continue
                many = best[f"{name} {n} threads, {kind}"]
                print(f"  {name} {n} threads from a {kind}: {one / many:5.2f} x 1 thread "
                      f"({100 * one / many / n:3.0f}% of linear)")


if __name__ == "__main__":
    main()
