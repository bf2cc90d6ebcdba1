#!/usr/bin/env python3
"""MMDB files in and out of geodex, checked against MaxMind's readers on real data.

  export  CSV sources -> geodex build -> geodex export --format mmdb, then the MMDB read back
          with python3-maxminddb's C extension (libmaxminddb) and its pure-Python reader,
          against geodex lookup on the database: every IPv6 row's first and last address and
          their outer neighbours, and COUNT random addresses of each family.
  source  MMDB files -> geodex build, then geodex lookup against libmaxminddb (the C
          extension) on the original files: COUNT random addresses of each family and the
          edges of every IPv6 row of a reference CSV.

Exits 77 (a skip, for ctest) with a message when a file or the module is missing.
"""
import argparse
import gzip
import ipaddress
import os
import random
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

try:
    import maxminddb
except ImportError:
    print("SKIP: python3-maxminddb is not installed (apt-get install python3-maxminddb)")
    sys.exit(SKIP)

MAPPED = (0xFFFF << 32, (0xFFFF << 32) | 0xFFFFFFFF)
SIX_TO_FOUR = (0x2002 << 112, (0x2003 << 112) - 1)
TOP6 = (1 << 128) - 1


def need(path):
    if not os.path.exists(path):
        print(f"SKIP: {path} is missing (scripts/fetch-data.sh --mmdb fetches it)")
        sys.exit(SKIP)
    return path


def code_of(record):
    """The code a network's data gives, by the default data paths of geodex build."""
    if not isinstance(record, dict):
        return "--"
    country = record.get("country")
    if isinstance(country, dict) and isinstance(country.get("iso_code"), str):
        return country["iso_code"]
    if isinstance(record.get("country_code"), str):
        return record["country_code"]
    return "--"


def geodex_answers(tool, database, addresses):
    """geodex lookup on every address, through standard input, in order."""
    text = "".join(a + "\n" for a in addresses)
    run = subprocess.run([tool, "lookup", database], input=text.encode(),
                         stdout=subprocess.PIPE, check=True)
    answers = [line.split("\t")[1] for line in run.stdout.decode().splitlines()]
    assert len(answers) == len(addresses), "geodex lookup answered a different count"
    return answers


def ipv6_rows(csv_path):
    with open(csv_path) as source:
        for line in source:
            start, end = line.split(",")[:2]
            yield int(ipaddress.IPv6Address(start)), int(ipaddress.IPv6Address(end))


def inside_ipv4_blocks(address):
    """::/96, ::ffff:0:0/96 and 2002::/16 answer as IPv4 in an MMDB file."""
    return (address >> 32 == 0 or MAPPED[0] <= address <= MAPPED[1]
            or SIX_TO_FOUR[0] <= address <= SIX_TO_FOUR[1])


def edge_addresses(rows):
    """Each row's first and last address and their outer neighbours, outside the IPv4 blocks."""
    edges = set()
    for first, last in rows:
        for address in (first - 1, first, last, last + 1):
            if 0 <= address <= TOP6 and not inside_ipv4_blocks(address):
                edges.add(address)
    return [str(ipaddress.IPv6Address(a)) for a in sorted(edges)]


def random_addresses(rng, count, rows6):
    """count IPv4 addresses uniform over the space; count IPv6 addresses, half inside random
    rows (so that most have an answer), half uniform over 2000::/3, all outside the IPv4
    blocks."""
    ipv4 = [str(ipaddress.IPv4Address(rng.getrandbits(32))) for _ in range(count)]
    ipv6 = []
    while len(ipv6) < count:
        if len(ipv6) % 2 == 0:
            first, last = rows6[rng.randrange(len(rows6))]
            address = first + rng.randrange(last - first + 1)
        else:
            address = (0x2 << 124) | rng.getrandbits(125)
        if not inside_ipv4_blocks(address):
            ipv6.append(str(ipaddress.IPv6Address(address)))
    return ipv4 + ipv6


def compare(label, addresses, expected, readers):
    """Every reader's answer against expected; prints a summary, returns the mismatch count."""
    failures = 0
    for name, answer in readers:
        wrong = 0
        for address, want in zip(addresses, expected):
            got = answer(address)
            if got != want:
                wrong += 1
                if wrong <= 5:
                    print(f"  {label} {name}: {address}: reader {got}, geodex {want}")
        print(f"{label}: {name}: {len(addresses) - wrong:,} of {len(addresses):,} agree")
        failures += wrong
    return failures


def reader_answer(reader):
    return lambda address: code_of(reader.get(address))


def export_check(args):
    csv4 = need(args.csv4)
    csv6 = need(args.csv6)
    rows6 = list(ipv6_rows(csv6))
    database = os.path.join(args.work, "roundtrip.dat")
    mmdb = os.path.join(args.work, "roundtrip.mmdb")
    subprocess.run([args.geodex, "build", csv4, csv6, database], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([args.geodex, "export", "--format", "mmdb", database, mmdb], check=True)
    extension = maxminddb.open_database(mmdb, maxminddb.MODE_MMAP_EXT)
    pure = maxminddb.open_database(mmdb, maxminddb.MODE_MMAP)
    metadata = pure.metadata()
    assert metadata.ip_version == 6 and metadata.record_size in (24, 28, 32), metadata
    assert metadata.languages == ["en"] and "en" in metadata.description, metadata

    failures = 0
    edges = edge_addresses(rows6)
    expected = geodex_answers(args.geodex, database, edges)
    failures += compare("IPv6 row edges", edges, expected,
                        [("libmaxminddb", reader_answer(extension)),
                         ("pure Python", reader_answer(pure))])
    rng = random.Random(2026)
    sample = random_addresses(rng, args.count, rows6)
    expected = geodex_answers(args.geodex, database, sample)
    failures += compare("random", sample, expected,
                        [("libmaxminddb", reader_answer(extension))])
    pure_sample = sample[:args.pure_count] + sample[args.count:args.count + args.pure_count]
    pure_expected = expected[:args.pure_count] + expected[args.count:args.count + args.pure_count]
    failures += compare("random", pure_sample, pure_expected,
                        [("pure Python", reader_answer(pure))])
    # The aliases: IPv4-mapped and 6to4 addresses answer as the IPv4 address.
    ipv4 = sample[:1000]
    aliases = [f"::ffff:{a}" for a in ipv4]
    aliases += ["2002:%02x%02x:%02x%02x::1" % tuple(int(p) for p in a.split(".")) for a in ipv4]
    failures += compare("aliases", aliases, expected[:1000] * 2,
                        [("libmaxminddb", reader_answer(extension)),
                         ("pure Python", reader_answer(pure))])
    if shutil.which("mmdblookup"):
        run = subprocess.run(["mmdblookup", "--file", mmdb, "--ip", "1.1.1.1", "country",
                              "iso_code"], stdout=subprocess.PIPE, check=True)
        want = geodex_answers(args.geodex, database, ["1.1.1.1"])[0]
        if f'"{want}"' not in run.stdout.decode():
            print(f"mmdblookup 1.1.1.1: {run.stdout.decode().strip()}, geodex {want}")
            failures += 1
    return failures


def source_check(args):
    files = [need(f) for f in args.mmdb]
    rows6 = list(ipv6_rows(need(args.csv6)))
    database = os.path.join(args.work, "source.dat")
    build = subprocess.run([args.geodex, "build"] + files + [database],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if build.returncode != 0 and b"needs libmaxminddb" in build.stderr:
        print("SKIP: geodex was built without libmaxminddb, which MMDB sources need")
        sys.exit(SKIP)
    sys.stderr.write(build.stderr.decode())
    build.check_returncode()
    print(build.stdout.decode().strip())
    # libmaxminddb opens no gzip file: the original, inflated, for the reference reader.
    originals = []
    for index, path in enumerate(files):
        if path.endswith(".gz"):
            plain = os.path.join(args.work, f"original-{index}.mmdb")
            with gzip.open(path) as packed, open(plain, "wb") as out:
                shutil.copyfileobj(packed, out)
            path = plain
        originals.append(maxminddb.open_database(path, maxminddb.MODE_MMAP_EXT))

    def answer(address):
        # The last file that holds the address wins, as the rows of a later source do.
        family = 6 if ":" in address else 4
        for reader in reversed(originals):
            if family == 6 and reader.metadata().ip_version == 4:
                continue
            record = reader.get(address)
            if record is not None:
                return code_of(record)
        return "--"

    rng = random.Random(2027)
    sample = random_addresses(rng, args.count, rows6) + edge_addresses(rows6)
    if all(reader.metadata().ip_version == 4 for reader in originals):
        sample = sample[:args.count]  # no IPv6 in the sources, none in the database
    expected = geodex_answers(args.geodex, database, sample)
    return compare("MMDB source", sample, expected, [("libmaxminddb on the original", answer)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["export", "source"])
    parser.add_argument("--geodex", required=True)
    parser.add_argument("--csv4")
    parser.add_argument("--csv6", required=True)
    parser.add_argument("--count", type=int, default=int(os.environ.get(
        "GEODEX_MMDB_RANDOM", "1000000")))
    parser.add_argument("--pure-count", type=int, default=int(os.environ.get(
        "GEODEX_MMDB_PURE_RANDOM", "1000000")))
    parser.add_argument("--mmdb", action="append", default=[])
    args = parser.parse_args()
    args.pure_count = min(args.pure_count, args.count)
    with tempfile.TemporaryDirectory(prefix="geodex-mmdb-") as work:
        args.work = work
        failures = export_check(args) if args.mode == "export" else source_check(args)
    if failures:
        print(f"FAILED: {failures:,} answers differ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
