"""What Python code expects of a reader: ipaddress objects, get(), ranges(), with and close(),
repr, pickling, help, the version, and arguments refused as Python refuses them."""

from __future__ import annotations

import ipaddress
import os
import pathlib
import pickle
import pydoc
import re
import subprocess
import sys
import textwrap
from typing import Any, Callable, Union

import numpy as np
import pytest

import geodex
from conftest import ROOT, TINY_SOURCE, build, database_bytes

Reader = Union[geodex.Database, geodex.LiveDatabase]
OPENERS: list[Callable[[pathlib.Path], Reader]] = [geodex.Database, geodex.LiveDatabase]


def tiny_ranges() -> list[tuple[int, int, str]]:
    """Every range of the tiny source's database, the gaps ("--") included, in order."""
    held: list[tuple[int, int, str]] = []
    for line in TINY_SOURCE.splitlines():
        first_text, last_text, code = line.split(",")
        held.append((int(ipaddress.IPv4Address(first_text)), int(ipaddress.IPv4Address(last_text)),
                     code))
    ranges: list[tuple[int, int, str]] = []
    next_start = 0
    for first, last, code in held:
        if first > next_start:
            ranges.append((next_start, first - 1, "--"))
        ranges.append((first, last, code))
        next_start = last + 1
    return ranges


@pytest.fixture(scope="module")
def both_db(tool: str, tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    """IPv4 and IPv6 ranges, one of them just below the IPv4-mapped block."""
    folder = tmp_path_factory.mktemp("both")
    source = folder / "both.csv"
    source.write_text(TINY_SOURCE + "2001:db8::,2001:db8::ffff,NL\n::1:0:0,::fffe:ffff:ffff,JP\n")
    return build(tool, source, folder / "both.dat")


@pytest.mark.parametrize("open_reader", OPENERS)
def test_get_is_none_where_no_country_holds_the_address(
        tmp_path: pathlib.Path, open_reader: Callable[[pathlib.Path], Reader]) -> None:
    path = tmp_path / "from-1.dat"
    path.write_bytes(database_bytes([(0x01000000, b"AU"), (0x02000000, b"--"),
                                     (0x03000000, b"--")]))
    db = open_reader(path)
    # address: (lookup, get); lookup raising is written as the exception's class.
    table: dict[Any, tuple[Any, Any]] = {
        "1.2.3.4": ("AU", "AU"),
        ipaddress.IPv4Address("1.2.3.4"): ("AU", "AU"),
        "2.0.0.1": ("--", None),                    # the gap code
        "0.0.0.1": (geodex.NoRangeError, None),      # below the first range
    }
    address: Any
    for address, (looked_up, got) in table.items():
        assert db.get(address) == got
        if isinstance(looked_up, str):
            assert db.lookup(address) == looked_up
        else:
            with pytest.raises(looked_up):
                db.lookup(address)
    bad: Any
    for bad, kind in (("1.2.3", ValueError), (1.5, TypeError)):
        with pytest.raises(kind):
            db.get(bad)


def test_ranges_walk_every_range_of_both_families_in_order(both_db: pathlib.Path) -> None:
    db = geodex.Database(both_db)
    ipv4 = list(db.ranges(version=4))
    assert ipv4 == tiny_ranges()
    ipv6 = list(db.ranges(version=6))
    if db.info()["ranges6"] == 0:
        pytest.skip("the builder writes IPv4 ranges alone")
    assert list(db.ranges()) == ipv4 + ipv6
    # IPv6 covers every address once, in order, but for the IPv4-mapped block, and each range
    # is what lookup_range says of its ends.
    mapped = ipaddress.IPv6Network("::ffff:0:0/96")
    expected_next = 0
    for first, last, code in ipv6:
        if first == int(mapped.network_address) + mapped.num_addresses:
            expected_next = first
        assert first == expected_next and first <= last
        expected_next = last + 1
        for end in (first, last):
            found = db.lookup_range(ipaddress.IPv6Address(end))
            assert found.code == code
        assert not (first <= int(mapped.network_address) <= last)
    assert expected_next == 2**128
    assert (int(ipaddress.IPv6Address("2001:db8::")), int(ipaddress.IPv6Address("2001:db8::ffff")),
            "NL") in ipv6
    assert ipv6[0][2] == "--" and ipv6[1][2] == "JP"
    assert ipv6[1][1] == int(mapped.network_address) - 1  # cut at the block's edge
    assert list(db.ranges("NL")) == [r for r in ipv6 if r[2] == "NL"]
    assert list(db.ranges(country="AU", version=4)) == [r for r in ipv4 if r[2] == "AU"]
    assert list(db.ranges("ZZ")) == []


def test_ranges_start_at_the_first_range_and_refuse_bad_arguments(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "from-1.dat"
    path.write_bytes(database_bytes([(0x01000000, b"AU"), (0x02000000, b"--")]))
    db = geodex.Database(path)
    assert list(db.ranges()) == [(0x01000000, 0x01FFFFFF, "AU"), (0x02000000, 2**32 - 1, "--")]
    iterator = db.ranges()
    assert iter(iterator) is iterator and next(iterator) == (0x01000000, 0x01FFFFFF, "AU")
    bad: list[tuple[dict[str, Any], type[Exception]]] = [
        ({"country": "DEU"}, ValueError), ({"country": 7}, TypeError),
        ({"version": 5}, ValueError), ({"version": "4"}, ValueError)]
    for arguments, kind in bad:
        with pytest.raises(kind):
            db.ranges(**arguments)


@pytest.mark.parametrize("open_reader", OPENERS)
def test_with_and_close_end_every_lookup(tiny_db: pathlib.Path,
                                         open_reader: Callable[[pathlib.Path], Reader]) -> None:
    with open_reader(tiny_db) as db:
        assert db.lookup("8.8.8.8") == "US" and not db.closed
        ranges = db.ranges()  # begun before close, it finishes on the database it had
    assert db.closed
    calls: list[Callable[[], object]] = [
        lambda: db.lookup("8.8.8.8"), lambda: db.get("8.8.8.8"),
        lambda: db.lookup_many(["8.8.8.8"]), lambda: db.lookup_range("8.8.8.8"),
        lambda: db.ranges(), db.info]
    for call in calls:
        with pytest.raises(ValueError, match="closed"):
            call()
    assert sum(1 for _ in ranges) == len(tiny_ranges())
    db.close()  # twice is no error
    assert "closed" in repr(db) and str(tiny_db) in repr(db) and db.path == str(tiny_db)
    if isinstance(db, geodex.LiveDatabase):
        with pytest.raises(ValueError, match="closed"):
            db.reload()


@pytest.mark.parametrize("open_reader", OPENERS)
def test_a_reader_pickles_as_its_path(tiny_db: pathlib.Path,
                                      open_reader: Callable[[pathlib.Path], Reader]) -> None:
    db = open_reader(tiny_db)
    copy = pickle.loads(pickle.dumps(db))
    assert type(copy) is type(db) and copy.path == db.path and copy is not db
    assert copy.lookup_many(["8.8.8.8", "1.0.0.1"]) == ["US", "AU"]
    assert re.fullmatch(rf"<geodex\.{type(db).__name__} '{re.escape(str(tiny_db))}'.*>", repr(db))
    # Another process opens the file again from the pickle alone.
    probe = "import pickle, sys; print(pickle.loads(sys.stdin.buffer.read()).lookup('8.8.8.8'))"
    run = subprocess.run([sys.executable, "-c", probe], input=pickle.dumps(db),
                         capture_output=True, check=True)
    assert run.stdout == b"US\n"


def test_help_shows_typed_signatures_and_the_version() -> None:
    text = pydoc.render_doc(geodex.Database, renderer=pydoc.plaintext)  # type: ignore[attr-defined]
    for signature in ("lookup(address: str | int | bytes | IPv4Address | IPv6Address) -> str",
                      "get(address: str | int | bytes | IPv4Address | IPv6Address) -> str | None",
                      "ranges(country: str | None = None, *, version: int | None = None)",
                      "close() -> None"):
        assert signature in text
    assert "handle" not in text and "object) -> object" not in text
    cmake = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(geodex VERSION ([0-9.]+)", cmake, re.MULTILINE)
    assert found and geodex.__version__ == found.group(1)


@pytest.mark.parametrize("threads,kind", [(1.5, TypeError), ("2", TypeError),
                                          (2**70, ValueError), (0, ValueError),
                                          (-(2**70), ValueError)])
def test_threads_refused_as_python_refuses_them(tiny: geodex.Database, threads: Any,
                                                kind: type[Exception]) -> None:
    with pytest.raises(kind):
        tiny.lookup_many(["8.8.8.8"], threads=threads)


@pytest.fixture(scope="module")
def tiny(tiny_db: pathlib.Path) -> geodex.Database:
    return geodex.Database(tiny_db)


def test_a_path_with_a_zero_byte_is_refused(tiny_db: pathlib.Path) -> None:
    paths: list[str | bytes] = [f"{tiny_db}\0ignored", bytes(tiny_db) + b"\0x"]
    for path in paths:
        with pytest.raises(ValueError, match="null byte"):
            geodex.Database(path)
        with pytest.raises(ValueError, match="null byte"):
            geodex.LiveDatabase(path)
        live = geodex.LiveDatabase(tiny_db)
        with pytest.raises(ValueError, match="null byte"):
            live.reload(path)
        assert live.path == str(tiny_db) and live.lookup("8.8.8.8") == "US"


def test_numpy_bytes_are_keys_of_the_array_width(both_db: pathlib.Path) -> None:
    db = geodex.Database(both_db)
    # NumPy hands out its elements without their trailing zero bytes; the array holds them.
    keys4 = [b"\x01\x00\x00\x00", b"\x08\x08\x08\x00", b"\xc8\x00\x00\x00"]
    assert db.lookup_many(np.array(keys4)).tolist() == [db.lookup(k) for k in keys4]
    keys16 = [ipaddress.IPv6Address("2001:db8::").packed, ipaddress.IPv6Address("::2:0:0").packed]
    array16 = np.array(keys16)
    assert array16.dtype == np.dtype("S16")
    assert db.lookup_many(array16).tolist() == [db.lookup(k) for k in keys16]
    assert db.lookup_many(np.array(keys4).reshape(3, 1)).shape == (3, 1)


def test_text_batches_answer_as_lookup_does_item_by_item(tiny: geodex.Database) -> None:
    class Text(str):
        pass

    kinds: list[Any] = [
        "1.0.0.1", "8.8.8.8", "255.255.255.255", "0.0.0.0", "::ffff:8.8.8.8", "2001:db8::1",
        "01.0.0.1", "1.0.0.256", "1.0.0", "1.0.0.1 ", "", "ä.1.1.1", "８.8.8.8", "x" * 300,
        "1.0.0.1\0", Text("8.8.8.8"), np.str_("1.0.1.1"), b"\x08\x08\x08\x08",
        ipaddress.IPv4Address("1.0.3.255"), 16843009, "\ud800"]

    def one(address: Any) -> str | None:
        try:
            return tiny.lookup(address)
        except (ValueError, LookupError, UnicodeError):
            return None

    expected = [one(a) for a in kinds]
    # Large enough to be cut into slices for several threads, each kind in every slice.
    batch = kinds * 20_000
    for threads in (1, 4):
        assert tiny.lookup_many(batch, errors="coerce", threads=threads) == expected * 20_000
    with pytest.raises((ValueError, LookupError)) as raised:
        tiny.lookup_many(batch, threads=4)
    assert raised.value.__notes__ == [f"at position {expected.index(None)} of the batch"]


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's shadow memory needs an unlimited address space")
def test_a_batch_whose_threads_cannot_start_raises_and_leaves_none_behind(
        tiny_db: pathlib.Path) -> None:
    # Address space limited just above what the process uses, so that thread stacks cannot
    # be had; the batch must end in a Python exception, not an abort, with every thread it did
    # start joined, and the next batch must run.
    probe = textwrap.dedent(f"""
        import resource, threading, geodex
        db = geodex.Database({str(tiny_db)!r})
        batch = ["8.8.8.8", "1.0.0.1"] * 400_000
        db.lookup_many(batch[:10], threads=1)
        def threads():
            return int(open("/proc/self/status").read().split("Threads:")[1].split()[0])
        before = threads()
        size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (40 << 20), resource.RLIM_INFINITY))
        try:
            db.lookup_many(batch, threads=64)
            print("answered")
        except (RuntimeError, MemoryError, OSError) as error:
            print("raised", type(error).__name__, error)
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        assert threads() == before, (threads(), before)
        assert db.lookup_many(batch, threads=2)[-2:] == ["US", "AU"]
        print("ok")
    """)
    run = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[-1] == "ok"
    assert lines[0].startswith("raised"), lines


def test_enrich_lines_is_the_tools_enricher_on_bytes(tool: str, tiny_db: pathlib.Path,
                                                     tiny: geodex.Database) -> None:
    lines = b"a 8.8.8.8:53 x\r\nno address\n1,\"1.0.0.1\",\"x, y\"\n\nlast 1.0.1.1"
    cases: list[tuple[dict[str, Any], list[str]]] = [
        ({}, []), ({"field": 2, "delimiter": ","}, ["--field", "2", "--delimiter", ","])]
    for options, arguments in cases:
        run = subprocess.run([tool, "enrich", *arguments, str(tiny_db)], input=lines,
                             capture_output=True, check=True)
        for buffer in (lines, bytearray(lines), memoryview(lines)):
            out, count, unusable = tiny.enrich_lines(buffer, **options)
            assert out == run.stdout and count == 5
            assert unusable == out.count(b"--")
    bad: list[tuple[dict[str, Any], type[Exception]]] = [
        ({"delimiter": ",,"}, ValueError), ({"delimiter": "\n"}, ValueError),
        ({"quoting": "tsv"}, ValueError), ({"field": -1}, ValueError),
        ({"field": 1.5}, TypeError)]
    for wrong, kind in bad:
        with pytest.raises(kind):
            tiny.enrich_lines(b"1.0.0.1\n", **wrong)


def test_enrich_lines_to_streams_the_same_bytes(tiny: geodex.Database) -> None:
    # Longer than the enricher's buffer, with a line longer than it too.
    lines = (b"8.8.8.8 a\n" * 300_000 + b"x" * (3 << 20) + b" 1.0.0.1\r\n" +
             b"1.0.0.1 b\r\n" * 1000)
    pieces: list[bytes] = []
    counts = tiny.enrich_lines_to(lambda piece: pieces.append(bytes(piece)), lines)
    whole, count, unusable = tiny.enrich_lines(lines)
    assert b"".join(pieces) == whole and counts == (count, unusable) == (301_001, 1)
    assert len(pieces) > 2

    def refuse(piece: memoryview) -> None:
        raise OSError("disk full")

    with pytest.raises(OSError, match="disk full"):
        tiny.enrich_lines_to(refuse, lines)
