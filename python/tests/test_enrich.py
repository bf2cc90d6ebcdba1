"""geodex.enrich on a local Dask cluster, checked against the geodex enrich tool."""

from __future__ import annotations

import gzip
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time
from typing import Any, Iterator

import pandas
import pytest

import geodex
import geodex.enrich as enrich
from conftest import build
from logdata import write_logs

FILES = 40
ROWS = 2_000_000
# Values of the address column that no lookup answers.
NOT_ADDRESSES = ["", "-", "not-an-address", "1.2.3", "1.2.3.4.5", "300.1.1.1"]


@pytest.fixture(scope="module")
def logs(tmp_path_factory: pytest.TempPathFactory) -> tuple[list[str], pandas.DataFrame]:
    return write_logs(tmp_path_factory.mktemp("logs"), ROWS, FILES, NOT_ADDRESSES)


@pytest.fixture(scope="module")
def cluster() -> Iterator[Any]:
    with enrich.local_cluster(3) as client:
        yield client


def content(path: pathlib.Path | str) -> bytes:
    path = pathlib.Path(path)
    return gzip.open(path).read() if path.name.endswith(".gz") else path.read_bytes()


def tool_enriched(tool: str, database: pathlib.Path, source: pathlib.Path | str, field: int,
                  country_column: str = "country") -> bytes:
    """What enrichment must write for source: the header with the column added, then the
    lines as geodex enrich --field writes them."""
    header, _, rest = content(source).partition(b"\n")
    end = b"\r\n" if header.endswith(b"\r") else b"\n"
    run = subprocess.run([tool, "enrich", "--field", str(field), "--delimiter", ",",
                          str(database)], input=rest, capture_output=True)
    assert run.returncode == 0, run.stderr[-2000:]
    return header.removesuffix(b"\r") + b"," + country_column.encode() + end + run.stdout


def leftovers(folder: pathlib.Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".partial"))


def test_enrichment_on_the_cluster_is_the_tools_text(
        tool: str, extract_db: pathlib.Path, logs: tuple[list[str], pandas.DataFrame], cluster: Any,
        tmp_path: pathlib.Path) -> None:
    paths, frame = logs
    # Small blocks, so that every plain file is many tasks.
    results = enrich.enrich(cluster, paths, tmp_path, extract_db, "client", block_size=256 << 10)

    names = [os.path.basename(p) for p in paths]
    assert sorted(os.listdir(tmp_path)) == sorted(names)
    assert [os.path.basename(r[0]) for r in results] == names
    for path in paths:
        assert content(tmp_path / os.path.basename(path)) == tool_enriched(tool, extract_db,
                                                                           path, 2)
    with gzip.open(tmp_path / names[1]) as compressed:
        assert compressed.readline() == b"time,client,status,country\n"
    assert sum(r[1] for r in results) == ROWS
    unanswered = sum(r[2] for r in results)
    assert unanswered > 4000  # the values that are no address, at least

    # Each worker opened the database once and kept it for all its tasks.
    opens = cluster.run(lambda: dict(enrich._opens))
    assert len(opens) == 3
    assert all(o.get(str(extract_db)) == 1 for o in opens.values())


@pytest.mark.parametrize("text", [
    b"x,ip,x\n1,1.0.0.1,a\n\n2,\"8.8.8.8\",\"b,c\"\r\n3,bogus,\"say \"\"hi\"\"\"\n4,1.0.1.1,d",
    b"ip\r\n1.0.0.1\r\n\r\n",
    b"ip,n\n",
])
def test_every_line_keeps_its_text(tool: str, extract_db: pathlib.Path, cluster: Any,
                                   tmp_path: pathlib.Path, text: bytes) -> None:
    # Duplicate column names, blank lines, quotes, CRLF, no line end at the end, no rows.
    source = tmp_path / "in.csv"
    source.write_bytes(text)
    field = text.split(b"\n")[0].rstrip(b"\r").split(b",").index(b"ip") + 1
    expected = tool_enriched(tool, extract_db, source, field)
    for block_size in (0, 16):
        enrich.enrich(cluster, [source], tmp_path / f"out{block_size}", extract_db, "ip",
                      block_size=block_size)
        assert (tmp_path / f"out{block_size}" / "in.csv").read_bytes() == expected
    enrich.enrich_here([source], tmp_path / "here", extract_db, "ip")
    assert (tmp_path / "here" / "in.csv").read_bytes() == expected


def test_a_run_left_to_choose_cuts_files_only_when_they_are_too_few_for_the_workers(
        extract_db: pathlib.Path, cluster: Any, tmp_path: pathlib.Path) -> None:
    workers = len(cluster.scheduler_info()["workers"])
    plain = []
    for i in range(2 * workers):
        plain.append(tmp_path / f"in{i}.csv")
        plain[-1].write_bytes(b"ip\n1.0.0.1\n")
    compressed = tmp_path / "in.csv.gz"
    compressed.write_bytes(gzip.compress(b"ip\n1.0.0.1\n"))

    def chosen(inputs: list[pathlib.Path]) -> int:
        jobs = enrich._jobs(inputs, tmp_path / "out", extract_db, "ip", "country")
        return enrich._chosen_block_size(cluster, jobs)

    assert chosen(plain) == enrich.FILES_ENOUGH_BLOCK_SIZE
    # A gzip file is one task whatever the block size: it does not count.
    assert chosen(plain[:-1] + [compressed]) == enrich.DEFAULT_BLOCK_SIZE
    assert chosen(plain[:1]) == enrich.DEFAULT_BLOCK_SIZE
    # What the run writes does not depend on the choice.
    results = enrich.enrich(cluster, plain, tmp_path / "chosen", extract_db, "ip")
    assert [r[1:] for r in results] == [(1, 0)] * len(plain)
    assert (tmp_path / "chosen" / "in0.csv").read_bytes() == b"ip,country\n1.0.0.1,AU\n"


def test_a_quoted_line_break_cut_by_a_block_is_refused(extract_db: pathlib.Path, cluster: Any,
                                                       tmp_path: pathlib.Path) -> None:
    source = tmp_path / "in.csv"
    source.write_bytes(b"note,ip\n" + b"\"two\nlines\",1.0.0.1\n" * 50)
    with pytest.raises(enrich.EnrichError, match="quoted field holds a line break"):
        enrich.enrich(cluster, [source], tmp_path / "out", extract_db, "ip", block_size=64)
    assert os.listdir(tmp_path / "out") == []


def test_no_column_is_overwritten(extract_db: pathlib.Path, cluster: Any,
                                  tmp_path: pathlib.Path, capfd: pytest.CaptureFixture[str]) -> None:
    has_country = tmp_path / "has.csv"
    has_country.write_text("ip,country\n1.0.0.1,mine\n")
    twice = tmp_path / "twice.csv"
    twice.write_text("ip,ip\n1.0.0.1,1.0.0.2\n")
    wrong = tmp_path / "wrong.csv"
    wrong.write_text("address\n8.8.8.8\n")
    cases: list[tuple[pathlib.Path, str, str, str]] = [
        (has_country, "ip", "country", "already has a column 'country'"),
        (has_country, "ip", "ip", "would replace the address column"),
        (twice, "ip", "country", "twice column 'ip'"),
        (wrong, "ip", "country", "wrong.csv: no column 'ip'"),
    ]
    for source, column, country_column, message in cases:
        with pytest.raises(enrich.EnrichError, match=message):
            enrich.enrich(cluster, [source], tmp_path / "out", extract_db, column, country_column)
        assert enrich.main(["--single-process", "--database", str(extract_db), "--column", column,
                            "--country-column", country_column, "--output",
                            str(tmp_path / "out"), str(source)]) == 2
        assert message in capfd.readouterr().err
    assert os.listdir(tmp_path / "out") == []
    frame = pandas.DataFrame({"ip": ["1.0.0.1"], "country": ["mine"]})
    with pytest.raises(enrich.EnrichError):
        enrich.add_country(frame, "ip", extract_db)
    assert has_country.read_text() == "ip,country\n1.0.0.1,mine\n"


def test_a_rebuilt_database_answers_on_the_next_run(tool: str, cluster: Any,
                                                    tmp_path: pathlib.Path) -> None:
    source = tmp_path / "src.csv"
    database = tmp_path / "live.dat"
    source.write_text("1.0.0.0,1.255.255.255,AU\n")
    build(tool, source, database)
    logs = tmp_path / "logs.csv"
    logs.write_text("ip\n1.2.3.4\n")
    enrich.enrich(cluster, [logs], tmp_path / "first", database, "ip")
    assert (tmp_path / "first" / "logs.csv").read_text() == "ip,country\n1.2.3.4,AU\n"
    # geodex build writes a new file and renames it over the old: the same path, another file.
    source.write_text("1.0.0.0,1.255.255.255,NZ\n")
    build(tool, source, database)
    enrich.enrich(cluster, [logs], tmp_path / "second", database, "ip")
    assert (tmp_path / "second" / "logs.csv").read_text() == "ip,country\n1.2.3.4,NZ\n"
    opens = cluster.run(lambda: dict(enrich._opens))
    assert all(o.get(str(database)) == 2 for o in opens.values())


def test_the_command_line_opens_the_database_once_a_worker(
        tool: str, cluster: Any, tmp_path: pathlib.Path, capfd: pytest.CaptureFixture[str]) -> None:
    source = tmp_path / "src.csv"
    source.write_text("1.0.0.0,1.0.0.255,AU\n1.0.1.0,1.0.3.255,CN\n")
    database = build(tool, source, tmp_path / "cli.dat")  # a path no other test opens
    inputs = tmp_path / "in"
    inputs.mkdir()
    for i in range(12):
        (inputs / f"{i:02}.csv").write_text("ip,n\n1.0.1.1,1\n1.0.0.1,2\n")
    run = subprocess.run([sys.executable, "-m", "geodex.enrich", "--scheduler",
                          cluster.scheduler.address, "--database", str(database), "--column", "ip",
                          "--output", str(tmp_path / "out"), str(inputs)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "12 files, 24 rows, 0 without an answer" in run.stderr
    assert (tmp_path / "out" / "03.csv").read_text() == "ip,n,country\n1.0.1.1,1,CN\n1.0.0.1,2,AU\n"
    opens = cluster.run(lambda: dict(enrich._opens))
    assert all(o.get(str(database)) == 1 for o in opens.values()), opens


def test_a_truncated_gzip_file_is_named_and_exits_2(extract_db: pathlib.Path, cluster: Any,
                                                    tmp_path: pathlib.Path) -> None:
    whole = gzip.compress(b"ip\n" + b"1.0.0.1\n" * 100_000)
    source = tmp_path / "cut.csv.gz"
    source.write_bytes(whole[:len(whole) // 2])
    for where in (["--scheduler", cluster.scheduler.address], ["--single-process"]):
        run = subprocess.run([sys.executable, "-m", "geodex.enrich", *where, "--database",
                              str(extract_db), "--column", "ip", "--output", str(tmp_path / "out"),
                              str(source)], capture_output=True, text=True)
        assert run.returncode == 2, run.stderr
        assert run.stderr.startswith(f"geodex.enrich: {source}: truncated or damaged gzip data")
        assert "Traceback" not in run.stderr
        assert os.listdir(tmp_path / "out") == []


def test_a_killed_worker_leaves_no_temporary_file(tool: str, extract_db: pathlib.Path,
                                                  logs: tuple[list[str], pandas.DataFrame],
                                                  tmp_path: pathlib.Path) -> None:
    paths, _ = logs
    plain = [p for p in paths if not p.endswith(".gz")]
    output = tmp_path / "out"
    output.mkdir()
    # What a worker killed in an earlier run left behind.
    (output / f".{os.path.basename(plain[0])}.0123456789ab.part000003.partial").write_bytes(b"x")
    with enrich.local_cluster(2) as client:
        pids = list(client.run(os.getpid).values())
        outcome: list[Any] = []

        def run() -> None:
            try:
                outcome.append(enrich.enrich(client, plain, output, extract_db, "client",
                                             block_size=32 << 10))
            except Exception as error:  # reported below, in the test's thread
                outcome.append(error)

        runner = threading.Thread(target=run)
        runner.start()
        deadline = time.monotonic() + 60
        # Killed once the run is under way, writing parts.
        while runner.is_alive() and not any(p.name.endswith(".partial") for p in output.iterdir()):
            assert time.monotonic() < deadline, "no task wrote a part"
            time.sleep(0.002)
        assert runner.is_alive(), "the run ended before a worker could be killed"
        os.kill(pids[0], signal.SIGKILL)  # the nanny starts another; its tasks run again
        runner.join(120)
    assert len(outcome) == 1
    assert leftovers(output) == []
    # Dask runs the killed worker's tasks again, or, when it gives up, the run raises; either
    # way every output there is is whole.
    for path in plain:
        target = output / os.path.basename(path)
        if not isinstance(outcome[0], Exception) or target.exists():
            assert content(target) == tool_enriched(tool, extract_db, path, 2)


def test_a_dask_dataframe_gets_the_column_partition_by_partition(
        extract_db: pathlib.Path, logs: tuple[list[str], pandas.DataFrame], cluster: Any) -> None:
    import dask.dataframe

    paths, frame = logs
    plain = [p for p in paths if not p.endswith(".gz")][:2]
    table = dask.dataframe.read_csv(plain, dtype=str, keep_default_na=False)
    enriched = enrich.add_country_column(table, "client", extract_db, "cc")
    result = cluster.compute(enriched).result()
    db = geodex.Database(extract_db)
    assert len(result) > 0
    expected = db.lookup_many(result["client"].to_numpy(), errors="coerce")
    assert result["cc"].tolist() == expected.tolist()
    with pytest.raises(enrich.EnrichError):
        enrich.add_country_column(table, "client", extract_db, "status")


def test_command_line_in_one_process(extract_db: pathlib.Path, tmp_path: pathlib.Path,
                                     capfd: pytest.CaptureFixture[str]) -> None:
    source = tmp_path / "in.csv.gz"
    with gzip.open(source, "wt") as f:
        f.write("n,ip\n1,1.0.0.1\n2,bogus\n")
    assert enrich.main(["--database", str(extract_db), "--column", "ip", "--output",
                        str(tmp_path / "out"), "--single-process", str(tmp_path)]) == 0
    with gzip.open(tmp_path / "out" / "in.csv.gz", "rt") as f:
        assert f.read() == "n,ip,country\n1,1.0.0.1,AU\n2,bogus,--\n"
    assert "1 files, 2 rows, 1 without an answer" in capfd.readouterr().err
    assert enrich.main(["--database", str(tmp_path / "none.dat"), "--column", "ip", "--output",
                        str(tmp_path / "o"), "--single-process", str(source)]) == 2
    assert "Cannot open file" in capfd.readouterr().err


def test_help_shows_an_example() -> None:
    run = subprocess.run([sys.executable, "-m", "geodex.enrich", "--help"], capture_output=True,
                         text=True, check=True)
    assert "examples:" in run.stdout and "--column client_ip" in run.stdout
