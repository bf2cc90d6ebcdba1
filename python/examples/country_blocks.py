"""Prints the CIDR blocks of one country, both families, as a firewall list takes them.

    python3 country_blocks.py data/geodex.dat DE > de.txt
"""

from __future__ import annotations

import ipaddress
import sys

import geodex


def country_blocks(path: str, country: str) -> list[ipaddress.IPv4Network | ipaddress.IPv6Network]:
    blocks: list[ipaddress.IPv4Network | ipaddress.IPv6Network] = []
    with geodex.Database(path) as db:
        for first, last, _ in db.ranges(country, version=4):
            blocks.extend(ipaddress.summarize_address_range(ipaddress.IPv4Address(first),
                                                            ipaddress.IPv4Address(last)))
        for first, last, _ in db.ranges(country, version=6):
            blocks.extend(ipaddress.summarize_address_range(ipaddress.IPv6Address(first),
                                                            ipaddress.IPv6Address(last)))
    return blocks


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    for block in country_blocks(argv[1], argv[2]):
        print(block)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
