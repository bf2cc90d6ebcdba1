"""IP address-to-country lookups (IPv4 and IPv6) on geodex database files.

    import geodex
    db = geodex.Database("data/geodex.dat")
    db.lookup("1.1.1.1")                      # 'AU'; '--' where no country holds it
    db.lookup_many(["1.1.1.1", 134744072])     # ['AU', 'US'] (134744072 is 8.8.8.8)
    db.lookup_many(numpy_uint32_array)         # array(['AU', ...], dtype='<U2')
    db.lookup_range("1.1.1.1")                 # Range(code='AU', first=..., last=...)

A Database reads its file whole, checks it and then never changes; every method is safe from
any number of threads. LiveDatabase adds reload() for processes that run while the file is
rebuilt. geodex.enrich adds a country column to partitioned CSV logs on Dask distributed.
"""

from typing import NamedTuple
from ipaddress import IPv4Address


class Range(NamedTuple):
    """A country code with the range that holds an address, both ends included."""

    code: str
    first: IPv4Address
    last: IPv4Address


from ._geodex import Database, Error, LiveDatabase, NoRangeError, OpenError  # noqa: E402

__all__ = ["Database", "LiveDatabase", "Range", "Error", "OpenError", "NoRangeError"]
