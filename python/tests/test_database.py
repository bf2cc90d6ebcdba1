"""geodex.Database and geodex.LiveDatabase: answers, batches, errors, files, reloads."""

from __future__ import annotations

import bisect
import csv
import ipaddress
import pathlib
import threading
import time
from typing import Any, Callable

import numpy as np
import numpy.typing
import pytest

import geodex
from conftest import EXTRACT, build, database_bytes

# (address, code, first, last) on the tiny source: range ends, gaps and the top address.
TINY_CASES = [
    ("0.0.0.0", "--", "0.0.0.0", "0.255.255.255"),
    ("0.255.255.255", "--", "0.0.0.0", "0.255.255.255"),
    ("1.0.0.0", "AU", "1.0.0.0", "1.0.0.255"),
    ("1.0.0.255", "AU", "1.0.0.0", "1.0.0.255"),
    ("1.0.1.0", "CN", "1.0.1.0", "1.0.3.255"),
    ("1.0.3.255", "CN", "1.0.1.0", "1.0.3.255"),
    ("1.0.4.0", "--", "1.0.4.0", "8.8.7.255"),
    ("8.8.8.8", "US", "8.8.8.0", "8.8.8.255"),
    ("199.255.255.255", "--", "8.8.9.0", "199.255.255.255"),
    ("200.0.0.0", "BR", "200.0.0.0", "255.255.255.255"),
    ("255.255.255.255", "BR", "200.0.0.0", "255.255.255.255"),
]


def number(text: str) -> int:
    return int(ipaddress.IPv4Address(text))


class SourceOracle:
    """Answers from the source table itself: the table's row boundaries cut the addresses into
    pieces, and each piece takes the code of the last row that covers it."""

    def __init__(self, path: pathlib.Path) -> None:
        with open(path, newline="") as source:
            rows = [(number(a), number(b), cc) for a, b, cc in csv.reader(source)]
        self.starts = sorted({0} | {a for a, _, _ in rows} | {b + 1 for _, b, _ in rows})
        self.codes = ["--"] * len(self.starts)
        for first, last, cc in rows:
            for piece in range(bisect.bisect_left(self.starts, first),
                               bisect.bisect_left(self.starts, last + 1)):
                self.codes[piece] = cc

    def codes_of(self, addresses: numpy.typing.NDArray[Any]) -> numpy.typing.NDArray[Any]:
        pieces = np.searchsorted(np.array(self.starts, dtype=np.uint64), addresses, side="right")
        codes: numpy.typing.NDArray[Any] = np.array(self.codes)[pieces - 1]
        return codes


def expected_range(code: str, first: Any, last: Any) -> geodex.Range:
    """The Range for first to last, its network as the ipaddress module splits it."""
    return geodex.Range(code, first, last, list(ipaddress.summarize_address_range(first, last)))


@pytest.fixture(scope="module")
def tiny(tiny_db: pathlib.Path) -> geodex.Database:
    return geodex.Database(tiny_db)


@pytest.fixture(scope="module")
def extract(extract_db: pathlib.Path) -> geodex.Database:
    return geodex.Database(extract_db)


@pytest.fixture(scope="module")
def oracle() -> SourceOracle:
    return SourceOracle(EXTRACT)


@pytest.fixture
def below_first_range(tmp_path: pathlib.Path) -> pathlib.Path:
    """A file whose first range starts at 1.0.0.0, so 0.x.x.x has no answer."""
    path = tmp_path / "from-1.dat"
    path.write_bytes(database_bytes([(0x01000000, b"AU"), (0x02000000, b"--")]))
    return path


@pytest.mark.parametrize("address,code,first,last", TINY_CASES)
def test_every_address_form_gives_the_range_code(tiny: geodex.Database, address: str, code: str,
                                                 first: str, last: str) -> None:
    as_int = number(address)
    as_bytes = as_int.to_bytes(4, "big")
    as_object = ipaddress.IPv4Address(address)
    forms: list[Any] = [address, as_int, as_bytes, np.uint32(as_int), as_object]
    assert [tiny.lookup(a) for a in forms] == [code] * 5
    assert tiny.lookup_many(forms) == [code] * 5
    expected = expected_range(code, ipaddress.IPv4Address(first), ipaddress.IPv4Address(last))
    for form in forms[:3] + forms[4:]:
        assert tiny.lookup_range(form) == expected


MAPPED = ipaddress.IPv6Address("::ffff:8.8.8.8")


@pytest.mark.parametrize("address", [str(MAPPED), int(MAPPED), MAPPED.packed, MAPPED])
def test_ipv4_mapped_addresses_answer_as_ipv4(tiny: geodex.Database, address: Any) -> None:
    assert tiny.lookup(address) == "US"
    assert tiny.lookup_many([address, "8.8.8.8"]) == ["US", "US"]
    assert tiny.lookup_range(address) == expected_range(
        "US", ipaddress.IPv6Address("::ffff:8.8.8.0"), ipaddress.IPv6Address("::ffff:8.8.8.255"))


# An IPv6Address below 2^32 (::1, ::8.8.8.8) is still IPv6, never the IPv4 address of its
# number.
@pytest.mark.parametrize("address", ["2001:db8::1", 2**100, bytes(15) + b"\1",
                                     ipaddress.IPv6Address("::8.8.8.8")])
def test_ipv6_goes_to_the_reader_in_every_form(tiny: geodex.Database, address: Any) -> None:
    # The tiny file holds IPv4 ranges alone, so the reader has no answer, rather than
    # the module refusing the address.
    if tiny.info()["ranges6"] == 0:
        with pytest.raises(geodex.NoRangeError):
            tiny.lookup(address)
        assert tiny.lookup_many([address, "8.8.8.8"], errors="coerce") == [None, "US"]
    else:
        assert tiny.lookup(address) == "--"


def test_ipv6_ranges_when_the_builder_writes_them(tool: str, tmp_path: pathlib.Path) -> None:
    source = tmp_path / "both.csv"
    source.write_text("1.0.0.0,1.0.0.255,AU\n2001:db8::,2001:db8::ffff,NL\n")
    db = geodex.Database(build(tool, source, tmp_path / "both.dat"))
    if db.info()["format_version"] < 2:
        pytest.skip("the builder writes IPv4 ranges alone")
    first, last = ipaddress.IPv6Address("2001:db8::"), ipaddress.IPv6Address("2001:db8::ffff")
    forms: list[Any] = ["2001:db8::1", int(first) + 1, (int(first) + 1).to_bytes(16, "big"),
                        first + 1]
    for address in forms:
        assert db.lookup(address) == "NL"
        assert db.lookup_range(address) == expected_range("NL", first, last)
    assert db.lookup_many(["2001:db8::1", "1.0.0.1", "2001:db8:1::"]) == ["NL", "AU", "--"]
    assert db.info()["rows6"] == 1 and db.info()["ranges6"] > 0


def test_lookup_many_answers_every_kind_of_batch_as_lookup_does(tiny: geodex.Database) -> None:
    texts = [case[0] for case in TINY_CASES]
    numbers = [number(t) for t in texts]
    codes = [case[1] for case in TINY_CASES]
    assert tiny.lookup_many(texts) == codes
    assert tiny.lookup_many(tuple(numbers)) == codes
    assert tiny.lookup_many(t for t in texts) == codes
    mixed: list[Any] = [texts[0], numbers[1], numbers[2].to_bytes(4, "big")] + texts[3:]
    assert tiny.lookup_many(mixed) == codes
    assert tiny.lookup_many([]) == []


@pytest.mark.parametrize("dtype", ["uint32", "int64", "uint64", ">u4", "object"])
def test_arrays_give_code_arrays_of_their_shape(tiny: geodex.Database, dtype: str) -> None:
    numbers = np.array([number(case[0]) for case in TINY_CASES[:10]], dtype=dtype)
    result = tiny.lookup_many(numbers.reshape(2, 5))
    assert result.dtype == np.dtype("U2") and result.shape == (2, 5)
    assert result.ravel().tolist() == [case[1] for case in TINY_CASES[:10]]
    strided = tiny.lookup_many(numbers[::3])
    assert strided.tolist() == [case[1] for case in TINY_CASES[:10:3]]


def test_small_integer_dtypes_and_text_arrays(tiny: geodex.Database) -> None:
    assert tiny.lookup_many(np.array([0, 255], dtype=np.uint8)).tolist() == ["--", "--"]
    texts = np.array(["8.8.8.8", "1.0.0.1"])
    assert tiny.lookup_many(texts).tolist() == ["US", "AU"]


@pytest.mark.parametrize("size", [1000, 40_000, 1_500_000])
@pytest.mark.parametrize("threads", [1, None])
def test_batches_of_every_size_agree_with_the_source(extract: geodex.Database,
                                                     oracle: SourceOracle, size: int,
                                                     threads: int | None) -> None:
    # Random addresses and runs of neighbours, the way logs have them; large batches are
    # sorted and split over threads inside, which must not move any answer.
    rng = np.random.default_rng(size)
    addresses = rng.integers(0, 2**32, size, dtype=np.uint64)
    addresses[::7] = addresses[::7] // 4096 * 4096
    by_array = extract.lookup_many(addresses, threads=threads)
    assert np.array_equal(by_array, oracle.codes_of(addresses))
    if size <= 40_000:
        texts = [str(ipaddress.IPv4Address(int(a))) for a in addresses]
        by_text = extract.lookup_many(texts, threads=threads)
        assert by_text == by_array.tolist()


@pytest.mark.parametrize("bad", ["1.2.3", "1.2.3.4.", "256.1.1.1", "01.2.3.4", " 1.2.3.4", "",
                                 "1.2.3.4x", "ä.1.1.1", "::1x"])
def test_bad_text_is_a_value_error_naming_it(tiny: geodex.Database, bad: str) -> None:
    with pytest.raises(ValueError) as raised:
        tiny.lookup(bad)
    assert not isinstance(raised.value, geodex.Error)
    if bad.isascii():  # the reader escapes other bytes in its message
        assert bad in str(raised.value)


@pytest.mark.parametrize("bad,kind", [(-1, ValueError), (2**128, ValueError), (-(2**70), ValueError),
                                      (b"\x01\x02\x03", ValueError), (1.5, TypeError),
                                      (None, TypeError)])
def test_other_bad_addresses(tiny: geodex.Database, bad: Any, kind: type[Exception]) -> None:
    with pytest.raises(kind):
        tiny.lookup(bad)
    with pytest.raises(kind):
        tiny.lookup_many(["1.0.0.1", bad])


@pytest.mark.parametrize("size", [10, 100_000])
def test_batch_failure_is_the_first_one_with_its_position(tiny: geodex.Database,
                                                          size: int) -> None:
    texts = ["8.8.8.8"] * size
    texts[size // 2], texts[size - 1] = "bad-one", "bad-two"
    with pytest.raises(ValueError, match="bad-one") as raised:
        tiny.lookup_many(texts)
    assert raised.value.__notes__ == [f"at position {size // 2} of the batch"]
    numbers = np.full(size, number("8.8.8.8"), dtype=np.int64)
    numbers[size // 2], numbers[size - 1] = -5, 2**40
    with pytest.raises(ValueError, match="-5") as raised:
        tiny.lookup_many(numbers)
    assert raised.value.__notes__ == [f"at position {size // 2} of the batch"]


def test_coerce_leaves_unanswerable_addresses_empty(tiny: geodex.Database) -> None:
    batch: list[Any] = ["8.8.8.8", "x", None, 2**32, 0]
    assert tiny.lookup_many(batch, errors="coerce") == [
        "US", None, None, None, "--"]
    array = tiny.lookup_many(np.array([-1, number("8.8.8.8"), 2**33]), errors="coerce")
    assert array.tolist() == ["", "US", ""]
    with pytest.raises(ValueError, match="errors"):
        tiny.lookup_many([], errors="ignore")


@pytest.mark.parametrize("batch", ["8.8.8.8", b"\x08\x08\x08\x08", 5, np.array([1.5]),
                                   np.array([True])])
def test_what_is_no_batch_of_addresses_is_a_type_error(tiny: geodex.Database, batch: Any) -> None:
    with pytest.raises(TypeError):
        tiny.lookup_many(batch)


def test_address_below_the_first_range(below_first_range: pathlib.Path) -> None:
    db = geodex.Database(below_first_range)
    assert db.lookup("1.0.0.0") == "AU" and db.lookup("255.0.0.1") == "--"
    unheld: list[Any] = ["0.255.255.255", 0, b"\0\0\0\1"]
    for address in unheld:
        with pytest.raises(geodex.NoRangeError):
            db.lookup(address)
    with pytest.raises(LookupError):
        db.lookup_range("0.0.0.1")
    # The sorted path meets the misses first; the lowest position is still the one named.
    numbers = np.full(50_000, 0x05000000, dtype=np.uint32)
    numbers[30_000], numbers[20_000] = 7, 9
    with pytest.raises(geodex.NoRangeError) as raised:
        db.lookup_many(numbers)
    assert raised.value.__notes__ == ["at position 20000 of the batch"]
    assert db.lookup_many([1, 0x01000001], errors="coerce") == [None, "AU"]
    # Split over threads, each slice sorted on its own: within the second slice the earlier
    # miss has the lower address, so a later miss must not take its place.
    numbers = np.full(600_000, 0x05000000, dtype=np.uint32)
    numbers[310_000], numbers[350_000] = 7, 9
    with pytest.raises(geodex.NoRangeError) as raised:
        db.lookup_many(numbers, threads=2)
    assert raised.value.__notes__ == ["at position 310000 of the batch"]


def test_missing_file_is_an_os_error(tmp_path: pathlib.Path) -> None:
    missing = tmp_path / "missing.dat"
    with pytest.raises(geodex.OpenError) as raised:
        geodex.Database(missing)
    assert isinstance(raised.value, OSError) and isinstance(raised.value, geodex.Error)
    assert str(missing) in str(raised.value)
    with pytest.raises(OSError):
        geodex.LiveDatabase(str(missing))


@pytest.mark.parametrize("cut", [0, 7, 20, 31])
def test_broken_files_are_errors_not_answers(tmp_path: pathlib.Path, cut: int) -> None:
    sound = database_bytes([(0, b"--"), (0x01000000, b"AU"), (0x02000000, b"--")])
    path = tmp_path / "cut.dat"
    path.write_bytes(sound[:cut])
    with pytest.raises(geodex.Error) as raised:
        geodex.Database(path)
    assert not isinstance(raised.value, OSError)


def test_info_tells_the_file(tiny_db: pathlib.Path, tiny: geodex.Database) -> None:
    info = tiny.info()
    assert info["path"] == str(tiny_db) == tiny.path
    assert info["ranges"] == 7  # the gaps included; the last, BR, is the terminal record
    assert info["memory_bytes"] > 0
    assert info["format_version"] in (1, 2)
    if info["format_version"] == 2:  # the build's own account of itself
        assert (info["rows4"], info["rows6"]) == (4, 0) and info["build_time"] > 0
        assert [name for name, _ in info["sources"]] == [str(tiny_db.parent / "tiny.csv")]
    else:
        assert (info["rows4"], info["ranges6"], info["sources"]) == (0, 0, [])


def test_lookup_many_lets_other_threads_run(extract: geodex.Database) -> None:
    numbers = np.random.default_rng(1).integers(0, 2**32, 3_000_000, dtype=np.uint32)
    ticks: list[float] = []
    stop = threading.Event()

    def tick() -> None:
        while not stop.is_set():
            ticks.append(time.perf_counter())

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        time.sleep(0.05)
        start = time.perf_counter()
        extract.lookup_many(numbers, threads=1)
        end = time.perf_counter()
    finally:
        stop.set()
        ticker.join()
    during = [t for t in ticks if start + (end - start) * 0.2 < t < end - (end - start) * 0.2]
    assert len(during) > 100, f"{len(during)} ticks in {end - start:.3f} s of lookups"


@pytest.fixture
def two_sources(tool: str, tmp_path: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path]:
    old = build(tool, _write(tmp_path / "old.csv", "1.0.0.0,1.255.255.255,AU\n"), tmp_path / "db")
    new = build(tool, _write(tmp_path / "new.csv", "1.0.0.0,1.255.255.255,NZ\n"),
                tmp_path / "new.dat")
    return old, new


def _write(path: pathlib.Path, text: str) -> pathlib.Path:
    path.write_text(text)
    return path


def test_reload_swaps_files_and_keeps_the_old_on_failure(
        tool: str, tmp_path: pathlib.Path, two_sources: tuple[pathlib.Path, pathlib.Path]) -> None:
    old, new = two_sources
    live = geodex.LiveDatabase(old)
    before = live.current()
    assert live.lookup("1.2.3.4") == "AU"
    live.reload(new)
    assert live.lookup("1.2.3.4") == "NZ" and live.path == str(new)
    assert before.lookup("1.2.3.4") == "AU"  # a snapshot stays as it was
    # Replaced by a rename, as a mapped file must be (never rewritten in place).
    cut = tmp_path / "cut.dat"
    cut.write_bytes(b"\0" * 5)
    cut.replace(new)
    with pytest.raises(geodex.Error):
        live.reload()
    assert live.lookup_many(["1.2.3.4"]) == ["NZ"]
    with pytest.raises(geodex.OpenError):
        live.reload(tmp_path / "missing.dat")
    assert live.lookup_range("1.2.3.4").code == "NZ"
    # A rebuild in place is picked up by reload() of the same name.
    build(tool, _write(tmp_path / "br.csv", "1.0.0.0,1.255.255.255,BR\n"), new)
    live.reload()
    assert live.lookup("1.2.3.4") == "BR" and live.info()["path"] == str(new)


def test_each_batch_sees_one_database_while_another_thread_reloads(
        two_sources: tuple[pathlib.Path, pathlib.Path]) -> None:
    old, new = two_sources
    live = geodex.LiveDatabase(old)
    batch = ["1.2.3.4"] * 200_000
    seen: set[frozenset[str | None]] = set()
    failures: list[Exception] = []
    done = threading.Event()

    def look() -> None:
        try:
            while not done.is_set():
                codes = live.lookup_many(batch, threads=2)
                seen.add(frozenset(codes))
        except Exception as error:  # reported below, in the test's thread
            failures.append(error)

    lookers = [threading.Thread(target=look) for _ in range(3)]
    for looker in lookers:
        looker.start()
    try:
        for i in range(40):
            live.reload(new if i % 2 == 0 else old)
            time.sleep(0.002)
    finally:
        done.set()
        for looker in lookers:
            looker.join()
    assert not failures
    assert seen <= {frozenset({"AU"}), frozenset({"NZ"})}
    assert len(seen) == 2
