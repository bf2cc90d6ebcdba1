"""IP address-to-country lookups (IPv4 and IPv6) on geodex database files.

    import geodex
    with geodex.Database("data/geodex.dat") as db:
        db.lookup("1.1.1.1")                       # 'AU'; '--' where no country holds it
        db.get("1.1.1.1")                          # 'AU'; None where no country holds it
        db.lookup_many(["1.1.1.1", 134744072])     # ['AU', 'US'] (134744072 is 8.8.8.8)
        db.lookup_many(numpy_uint32_array)         # array(['AU', ...], dtype='<U2')
        db.lookup_range("1.1.1.1")                 # Range(code='AU', first=..., last=..., network=[...])
        for first, last, code in db.ranges(country="AU"): ...

A Database reads its file whole, checks it and then never changes; every method is safe from
any number of threads. LiveDatabase adds reload() for processes that run while the file is
rebuilt. geodex.enrich adds a country column to CSV logs on Dask distributed.
"""

from __future__ import annotations

import ipaddress
import typing

from ._geodex import Database, Error, LiveDatabase, NoRangeError, OpenError, __version__


class Range(typing.NamedTuple):
    """A country code with the range that holds an address, both ends included, and the
    fewest CIDR blocks that cover that range exactly."""

    code: str
    first: typing.Union[ipaddress.IPv4Address, ipaddress.IPv6Address]
    last: typing.Union[ipaddress.IPv4Address, ipaddress.IPv6Address]
    network: list[typing.Union[ipaddress.IPv4Network, ipaddress.IPv6Network]]


__all__ = ["Database", "LiveDatabase", "Range", "Error", "OpenError", "NoRangeError",
           "__version__"]
