"""Counts the countries of the addresses in one column of a CSV file, the way code written
for maxminddb's get() does it: None where the database names no country.

    python3 client_countries.py data/geodex.dat access.csv client_ip
"""

from __future__ import annotations

import collections
import csv
import sys
from typing import Optional

import geodex


def count_countries(db: geodex.Database, rows: list[dict[str, str]],
                    column: str) -> collections.Counter[Optional[str]]:
    addresses = [row[column] for row in rows]
    # One batch, looked up without the GIL; what is no address counts as None.
    return collections.Counter(db.lookup_many(addresses, errors="coerce"))


def main(argv: list[str]) -> int:
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[2], newline="") as source:
        rows = list(csv.DictReader(source))
    with geodex.Database(argv[1]) as db:
        for country, count in count_countries(db, rows, argv[3]).most_common():
            print(f"{country or '(none)'}\t{count}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
