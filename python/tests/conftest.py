"""Databases for the tests, built by the geodex tool (GEODEX_TOOL) from small source tables."""

from __future__ import annotations

import os
import pathlib
import struct
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXTRACT = ROOT / "datasets" / "geo-whois-asn-country" / "geo-whois-asn-country-ipv4-extract.csv"

# Inclusive ranges; the addresses between them answer the gap code "--".
TINY_SOURCE = """\
1.0.0.0,1.0.0.255,AU
1.0.1.0,1.0.3.255,CN
8.8.8.0,8.8.8.255,US
200.0.0.0,255.255.255.255,BR
"""


@pytest.fixture(scope="session")
def tool() -> str:
    path = os.environ.get("GEODEX_TOOL")
    if not path:
        pytest.fail("GEODEX_TOOL names the geodex tool; ctest sets it")
    return path


def build(tool: str, source: pathlib.Path, database: pathlib.Path,
          *options: str) -> pathlib.Path:
    subprocess.run([tool, "build", *options, str(source), str(database)], check=True,
                   capture_output=True)
    return database


@pytest.fixture(scope="session")
def tiny_db(tool: str, tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    folder = tmp_path_factory.mktemp("tiny")
    source = folder / "tiny.csv"
    source.write_text(TINY_SOURCE)
    # Two records a block, so lookups cross block boundaries.
    return build(tool, source, folder / "tiny.dat", "--records-per-block", "2")


@pytest.fixture(scope="session")
def extract_db(tool: str, tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    return build(tool, EXTRACT, tmp_path_factory.mktemp("extract") / "extract.dat")


def database_bytes(records: list[tuple[int, bytes]]) -> bytes:
    """A database file of one block holding records [(start, code), ...] and the terminal
    record, written by hand: the builder always starts at 0.0.0.0."""
    *block, terminal = records
    data = b"".join(struct.pack(">I", start) + code for start, code in records)
    index = struct.pack(">I", block[0][0]) + struct.pack("<ii", 0, 6 * len(block))
    return struct.pack("<ii", len(index), len(data)) + index + data
