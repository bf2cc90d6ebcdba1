#!/usr/bin/env python3
"""The memory and time `geodex build` takes for a large source table, per source row.

Writes a CSV source of start,end,CC rows (once, kept beside the output). The mixed shape:
IPv4 ranges that walk the whole space, mostly touching, some with gaps, then IPv6 ranges (a
few inside and at the edges of ::ffff:0:0/96), then a tail of rows that overlap earlier ones,
so that the range map resolves real overlaps. The alone shape, the worst for the map: IPv4
rows each with a gap on either side, so that every row makes two ranges. Or, with --source,
builds the given source files (CSV, MMDB, gzip) instead. Then runs each given geodex pinned
to one CPU under /usr/bin/time -v, several times in turn, and prints for each: peak RSS per
source row beside the database's bytes per range, the build time, and the ratios to the
first (the baseline). The databases the binaries write are compared byte for byte. Each
binary's RSS for a one-row source (its code, libraries and buffers: what no row costs) is
taken too, and the bytes a row over it printed beside the whole.

  scripts/build-memory.py [--rows N] [--ipv6-share F] [--shape mixed|alone]
                          [--source FILE]... [--repeat R] [--cpu C] [--dir DIR]
                          GEODEX [GEODEX...]

  e.g. scripts/build-memory.py --rows 10000000 /tmp/geodex-old build/release/cli/geodex
       scripts/build-memory.py --rows 5000000 --shape alone /tmp/geodex-old build/release/cli/geodex
       scripts/build-memory.py --source .cache/geolite2-country/GeoLite2-Country.mmdb.gz \
           /tmp/geodex-old build/release/cli/geodex
"""
import argparse
import filecmp
import os
import random
import re
import subprocess
import sys

CODES = [chr(a) + chr(b) for a in range(ord("A"), ord("Z") + 1) for b in range(ord("A"), ord("Z") + 1)]
CODES = CODES[:240]


def dotted(a):
    return f"{a >> 24}.{(a >> 16) & 255}.{(a >> 8) & 255}.{a & 255}"


def ipv6(a):
    return ":".join(f"{(a >> (112 - 16 * i)) & 0xffff:x}" for i in range(8))


def write_source(path, rows, ipv6_share, seed=20270102):
    rnd = random.Random(seed)
    rows6 = int(rows * ipv6_share)
    overlaps = rows // 100
    rows4 = rows - rows6 - overlaps
    top4 = (1 << 32) - 1
    step = int(top4 / (rows4 * 1.06))
    lines = []
    out = open(path + ".part", "w")
    code = "US"
    start = 0
    for _ in range(rows4):
        size = rnd.randint(1, 2 * step - 1)
        if start > top4:
            break
        last = min(start + size - 1, top4)
        if rnd.random() < 0.7:
            code = CODES[rnd.randrange(len(CODES))]
        lines.append(f"{dotted(start)},{dotted(last)},{code}\n")
        start = last + 1 + (rnd.randint(1, step) if rnd.random() < 0.1 else 0)
        if len(lines) >= 65536:
            out.writelines(lines)
            lines.clear()
    # IPv6: from 2000::, prefix-sized steps; a few rows at and across the mapped block's edges.
    mapped_first = 0xFFFF << 32
    mapped_last = mapped_first + top4
    if rows6 >= 3:
        lines.append(f"{ipv6(1 << 16)},{ipv6(mapped_first - 1)},EU\n")
        lines.append(f"{ipv6(mapped_last - 255)},{ipv6(mapped_last)},JP\n")
        lines.append(f"{ipv6(mapped_last + 1)},{ipv6((1 << 64) - 1)},KR\n")
    start = 0x2000 << 112
    for _ in range(rows6 - 3):
        size = 1 << rnd.randint(64, 80)
        last = start + size - 1
        if rnd.random() < 0.7:
            code = CODES[rnd.randrange(len(CODES))]
        lines.append(f"{ipv6(start)},{ipv6(last)},{code}\n")
        start = last + 1 + (size if rnd.random() < 0.1 else 0)
        if len(lines) >= 65536:
            out.writelines(lines)
            lines.clear()
    for _ in range(overlaps):
        first = rnd.randrange(top4)
        last = min(first + rnd.randint(0, 4 * step), top4)
        lines.append(f"{dotted(first)},{dotted(last)},{CODES[rnd.randrange(len(CODES))]}\n")
    out.writelines(lines)
    out.close()
    os.replace(path + ".part", path)


def write_alone(path, rows, seed=20270102):
    """IPv4 rows each between two gaps: 2 ranges a row, the most a row can make."""
    rnd = random.Random(seed)
    step = ((1 << 32) - 2) // rows
    out = open(path + ".part", "w")
    lines = []
    for i in range(rows):
        start = i * step + 1
        last = start + rnd.randint(0, step - 2)
        lines.append(f"{dotted(start)},{dotted(last)},{CODES[rnd.randrange(len(CODES))]}\n")
        if len(lines) >= 65536:
            out.writelines(lines)
            lines.clear()
    out.writelines(lines)
    out.close()
    os.replace(path + ".part", path)


def run(geodex, cpu, sources, database):
    command = ["taskset", "-c", str(cpu), "/usr/bin/time", "-v", geodex, "build", *sources, database]
    # A fixed build time, so that the format 2 files compare byte for byte.
    env = dict(os.environ, SOURCE_DATE_EPOCH="1767225600")
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit(f"{geodex} failed ({done.returncode}):\n{done.stderr}")
    rss_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): ([\d:.]+)", done.stderr).group(1)
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    summary = done.stdout
    ranges = sum(int(n.replace(",", "")) for n in re.findall(r"([\d,]+) (?:IPv6 )?ranges in", summary))
    rows = sum(int(n.replace(",", "")) for n in re.findall(r"([\d,]+) rows used", summary))  # of all sources
    return rss_kib * 1024, seconds, rows, ranges


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--ipv6-share", type=float, default=0.1)
    parser.add_argument("--shape", choices=["mixed", "alone"], default="mixed")
    parser.add_argument("--source", action="append", default=[], help="build these sources instead")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cpu", type=int, default=3)
    parser.add_argument("--dir", default="run/build-memory")
    parser.add_argument("geodex", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    sources = args.source
    if not sources:
        if args.shape == "alone":
            source = os.path.join(args.dir, f"source-{args.rows}-alone.csv")
        else:
            source = os.path.join(args.dir, f"source-{args.rows}-{args.ipv6_share}.csv")
        if not os.path.exists(source):
            print(f"writing {source}", file=sys.stderr)
            if args.shape == "alone":
                write_alone(source, args.rows)
            else:
                write_source(source, args.rows, args.ipv6_share)
        sources = [source]
    tiny = os.path.join(args.dir, "one-row.csv")
    with open(tiny, "w") as out:
        out.write("1.0.0.0,1.0.0.255,AU\n")
    best = {}
    base = {}
    for _ in range(args.repeat):
        for i, geodex in enumerate(args.geodex):
            base[i] = min(base.get(i, 1 << 62), run(geodex, args.cpu, [tiny], os.path.join(args.dir, "one-row.gdx"))[0])
            result = run(geodex, args.cpu, sources, os.path.join(args.dir, f"out-{i}.gdx"))
            # The least of each over the repetitions: other load only adds.
            old = best.get(i, result)
            best[i] = (min(old[0], result[0]), min(old[1], result[1]), result[2], result[3])
    for i in range(1, len(args.geodex)):
        same = filecmp.cmp(os.path.join(args.dir, "out-0.gdx"), os.path.join(args.dir, f"out-{i}.gdx"), shallow=False)
        print(f"database of {args.geodex[i]} {'identical to' if same else 'DIFFERS from'} the first's")
    base_rss, base_time = best[0][0], best[0][1]
    print(f"{'geodex':40} {'rows':>11} {'ranges':>11} {'peak RSS':>10} {'B/row':>7} {'base':>7} {'over base':>9} "
          f"{'file B/range':>12} {'time s':>7} {'RSS ratio':>9} {'time ratio':>10}")
    for i, geodex in enumerate(args.geodex):
        rss, seconds, rows, ranges = best[i]
        size = os.path.getsize(os.path.join(args.dir, f"out-{i}.gdx"))
        print(f"{geodex[-40:]:40} {rows:>11,} {ranges:>11,} {rss / 2**20:>8.0f}Mi {rss / rows:>7.1f} "
              f"{base[i] / 2**20:>5.1f}Mi {(rss - base[i]) / rows:>9.1f} {size / ranges:>12.2f} "
              f"{seconds:>7.2f} {rss / base_rss:>9.3f} {seconds / base_time:>10.3f}")


if __name__ == "__main__":
    main()
