"""lookup_many against lookup, one address at a time: every kind of item, both error modes,
batches cut into slices, and threads working while the GIL is let go."""

from __future__ import annotations

import ipaddress
import pathlib
import random
import sys
import threading
from typing import Any

import numpy as np
import pytest

import geodex
from conftest import build, database_bytes

SOURCE = """\
1.0.0.0,1.0.0.255,AU
1.0.1.0,1.0.3.255,CN
8.8.8.0,8.8.8.255,US
200.0.0.0,255.255.255.255,BR
2001:db8::,2001:db8::ffff,NL
2001:db8:1::,2001:db8:1:ffff:ffff:ffff:ffff:ffff,DE
2400::,2400:ffff:ffff:ffff:ffff:ffff:ffff:ffff,JP
"""


class Text(str):
    """A str of a subclass: not laid out as the compact str the fast path reads."""


def items() -> list[Any]:
    """One of every kind of item lookup takes or refuses."""
    texts: list[Any] = [
        "1.0.0.0", "1.0.3.255", "8.8.8.8", "0.0.0.0", "199.255.255.255", "255.255.255.255",
        "2001:db8::1", "2001:DB8:0:0:0:0:0:ffff", "2001:db8:1::abcd", "2400::", "::",
        "::ffff:8.8.8.8", "::ffff:0808:0808", "2001:db8::1.2.3.4", "ffff:ffff:ffff:ffff:ffff:ffff:"
        "255.255.255.255", "2001:db8:1:ffff:ffff:ffff:ffff:ffff", "3000::1",
        # not addresses
        "1.2.3", "1.2.3.4.", "256.1.1.1", "01.2.3.4", " 1.2.3.4", "1.2.3.4\n", "", ":", "::1x",
        "1:2:3:4:5:6:7:8:9", "2001:db8::1%eth0", "[2001:db8::1]", "1.2.3.4/24",
        "1." * 22 + "1",  # 45 bytes, the longest an address can be
        "1" * 46, "8.8.8.8" + " " * 60,
        # non-ASCII
        "ä.1.1.1", "\uff11.2.3.4", "8.8.8.8\u200b", "2001:db8::\u00e9", "\U0001f600",
        # bytes
        b"\x08\x08\x08\x08", b"\x01\x00\x00\x05", b"\0\0\0\0", bytes(15) + b"\x01",
        ipaddress.IPv6Address("2001:db8::7").packed, ipaddress.IPv6Address("::ffff:1.0.1.1").packed,
        b"", b"\x01\x02\x03", bytes(17), bytearray(b"\x08\x08\x08\x08"),
        # other objects
        Text("8.8.8.8"), Text("1.2.3"), 0x08080808, 2**32, 2**100, -1, 2**128, np.uint32(0x01000001),
        ipaddress.IPv4Address("1.0.1.7"), ipaddress.IPv6Address("2400::5"),
        ipaddress.IPv6Address("::8.8.8.8"), None, 1.5, [1],
    ]
    return texts


def one_at_a_time(db: geodex.Database, item: Any) -> tuple[str | None, BaseException | None]:
    try:
        return db.lookup(item), None
    except (ValueError, TypeError, LookupError) as error:
        return None, error


@pytest.fixture(scope="module", params=["both", "ipv4-only"])
def db(request: pytest.FixtureRequest, tool: str,
       tmp_path_factory: pytest.TempPathFactory) -> geodex.Database:
    folder = tmp_path_factory.mktemp("batches")
    if request.param == "both":
        source = folder / "both.csv"
        source.write_text(SOURCE)
        return geodex.Database(build(tool, source, folder / "both.dat", "--records-per-block", "2"))
    # Format 1, its first range at 1.0.0.0: IPv6 and 0.x.x.x have no range.
    path = folder / "from-1.dat"
    path.write_bytes(database_bytes([(0x01000000, b"AU"), (0x08080800, b"US"),
                                     (0x08080900, b"--"), (0xC8000000, b"BR")]))
    return geodex.Database(path)


@pytest.mark.parametrize("size,threads", [(1, 1), (700, 1), (200_000, 4), (200_000, 1)])
def test_coerced_batches_answer_as_lookup(db: geodex.Database, size: int, threads: int) -> None:
    # Shuffled and repeated, so that every kind of item lands in every slice of a large batch.
    pool = items()
    batch = [pool[i % len(pool)] for i in range(size)]
    random.Random(size).shuffle(batch)
    expected = [one_at_a_time(db, item)[0] for item in batch]
    assert db.lookup_many(batch, errors="coerce", threads=threads) == expected
    assert db.lookup_many(tuple(batch), errors="coerce", threads=threads) == expected
    as_array = np.array(batch, dtype=object)
    assert db.lookup_many(as_array, errors="coerce", threads=threads).tolist() == [
        code or "" for code in expected]


@pytest.mark.parametrize("position", [0, 1, 70_000, 199_999])
def test_the_first_failure_raises_as_lookup_would(db: geodex.Database, position: int) -> None:
    # Each failing item at a position, good items around it and a later failure of another kind
    # that must not be the one reported, in the first slice and in later ones.
    good = "8.8.8.8"
    for bad in items():
        answer, error = one_at_a_time(db, bad)
        if error is None:
            assert db.lookup_many([good, bad]) == [db.lookup(good), answer]
            continue
        batch: list[Any] = [good] * 200_000
        batch[position] = bad
        if position + 1 < len(batch):
            batch[-1] = None
        with pytest.raises(type(error)) as raised:
            db.lookup_many(batch, threads=4)
        assert str(raised.value) == str(error), bad
        assert raised.value.__notes__ == [f"at position {position} of the batch"]


def test_text_arrays_answer_as_lookup(db: geodex.Database) -> None:
    texts = [item for item in items() if isinstance(item, str) and type(item) is str]
    expected = [one_at_a_time(db, text)[0] or "" for text in texts]
    assert db.lookup_many(np.array(texts), errors="coerce").tolist() == expected
    keys = [item for item in items() if isinstance(item, bytes) and len(item) in (4, 16)]
    for width in (4, 16):
        chosen = [k for k in keys if len(k) == width]
        array = np.array(chosen * 30_000, dtype=f"S{width}")  # in several slices
        answers = [one_at_a_time(db, k) for k in chosen * 30_000]
        assert db.lookup_many(array, errors="coerce", threads=4).tolist() == [
            code or "" for code, _ in answers]
        failed = [(i, error) for i, (_, error) in enumerate(answers) if error is not None]
        if failed:
            with pytest.raises(type(failed[0][1])) as raised:
                db.lookup_many(array, threads=4)
            assert str(raised.value) == str(failed[0][1])
            assert raised.value.__notes__ == [f"at position {failed[0][0]} of the batch"]


def test_answers_hold_their_references(db: geodex.Database) -> None:
    # The list's references to the code objects and None are counted once a batch, not once an
    # item: dropping the list must give each object back the count it had.
    code = db.lookup("8.8.8.8")
    batch: list[Any] = ["8.8.8.8", "x", "1.0.0.1"] * 100_000
    before = sys.getrefcount(code), sys.getrefcount(None)
    answers = db.lookup_many(batch, errors="coerce")
    assert sys.getrefcount(code) == before[0] + 100_000
    assert answers[0] is code and answers[1] is None
    del answers
    assert sys.getrefcount(code) == before[0]
    assert abs(sys.getrefcount(None) - before[1]) < 1000  # None is shared by the interpreter


def test_threads_answer_right_while_their_lists_change(db: geodex.Database) -> None:
    # Eight threads each look up their own list over and over, the GIL let go in each call,
    # while a ninth keeps replacing the items of every list by new, equal objects, so that the
    # objects the batch started from are freed under it.
    pool: list[Any] = [item for item in items() if isinstance(item, (str, bytes))]
    rng = random.Random(8)
    lists = [[rng.choice(pool) for _ in range(150_000)] for _ in range(8)]
    expected = [[one_at_a_time(db, item)[0] for item in batch] for batch in lists]
    wrong: list[str] = []
    stop = threading.Event()

    def look(index: int) -> None:
        for _ in range(6):
            if db.lookup_many(lists[index], errors="coerce", threads=1) != expected[index]:
                wrong.append(f"list {index}")

    def replace() -> None:
        while not stop.is_set():
            for batch in lists:
                for i in range(0, len(batch), 97):
                    item = batch[i]
                    batch[i] = (item[:1] + item[1:]) if item else item[:0]

    replacer = threading.Thread(target=replace)
    lookers = [threading.Thread(target=look, args=(i,)) for i in range(8)]
    replacer.start()
    for looker in lookers:
        looker.start()
    for looker in lookers:
        looker.join()
    stop.set()
    replacer.join()
    assert not wrong


def test_an_item_that_changes_its_list_changes_no_answer(db: geodex.Database) -> None:
    # Taking an int's number runs Python code, which here empties the batch's own list and
    # fills it with new objects while the batch is still reading it.
    class Number:
        def __init__(self, batch: list[Any]) -> None:
            self.batch = batch

        def __index__(self) -> int:
            self.batch[:] = [str(i) for i in range(100_000)]
            # New objects of the sizes just freed, written over the memory they held.
            self.junk = [(f"{i:>50}", f"{i:>10}", i * 3**40, [i] * 7) for i in range(20_000)]
            return 0x08080808

    # Objects of their own, which the list alone holds, so that emptying it frees them.
    later: list[Any] = [int("134744072"), ".".join(["1", "0", "0", "1"]), 2 ** int("100")]
    batch: list[Any] = ["8.8.8.8", b"\x01\x00\x00\x05", 0x01000105, None, *later]
    expected = [one_at_a_time(db, item)[0] for item in batch]
    expected[3] = db.lookup(0x08080808)
    batch[3] = Number(batch)
    del later
    assert db.lookup_many(batch, errors="coerce") == expected
