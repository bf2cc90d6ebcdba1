"""IPv4 and IPv6 address-to-country lookups on geodex database files.

    import geodex
    with geodex.Database("data/geodex.dat") as db:
        db.lookup("192.0.2.1")                     # 'DE'; '--' where no country holds it
        db.get("192.0.2.1")                        # 'DE'; None where no country holds it
        db.lookup_many(["192.0.2.1", 3221225985])  # ['DE', 'DE']
        db.lookup_many(numpy_uint32_array)         # array(['DE', ...], dtype='<U2')
        db.lookup_range("192.0.2.1")               # Range(code='DE', first=..., last=..., network=[...])
        for first, last, code in db.ranges(country="DE"): ...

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
