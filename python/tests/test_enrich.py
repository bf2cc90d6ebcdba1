"""geodex.enrich on a local Dask cluster, checked against the geodex lookup tool."""

from __future__ import annotations

import gzip
import os
import pathlib
import subprocess
from typing import Any, Iterator

import pandas
import pytest

import geodex
import geodex.enrich as enrich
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


def tool_answers(tool: str, database: pathlib.Path, addresses: list[str]) -> dict[str, str]:
    """address -> code from the single-process geodex lookup, for every address it answers."""
    run = subprocess.run([tool, "lookup", str(database)], input="\n".join(addresses) + "\n",
                         capture_output=True, text=True)
    assert run.returncode in (0, 3), run.stderr[-2000:]
    return dict(line.split("\t") for line in run.stdout.splitlines())


def test_enrichment_on_the_cluster_agrees_with_the_tool(
        tool: str, extract_db: pathlib.Path, logs: tuple[list[str], pandas.DataFrame], cluster: Any,
        tmp_path: pathlib.Path) -> None:
    paths, frame = logs
    results = enrich.enrich(cluster, paths, tmp_path, extract_db, "client")

    # Every output file is the input's name, whole, with the input's rows in their order.
    names = [os.path.basename(p) for p in paths]
    assert sorted(os.listdir(tmp_path)) == sorted(names)
    assert [os.path.basename(r[0]) for r in results] == names
    with gzip.open(tmp_path / names[1]) as compressed:
        assert compressed.readline() == b"time,client,status,country\n"
    out = pandas.concat([pandas.read_csv(tmp_path / n, dtype=str, keep_default_na=False)
                         for n in names], ignore_index=True)
    assert out[["time", "client", "status"]].equals(frame.reset_index(drop=True))

    addresses = frame["client"].unique()
    answers = tool_answers(tool, extract_db, [a for a in addresses if a])
    expected = frame["client"].map(answers).fillna("")
    assert set(NOT_ADDRESSES) & set(answers) == set()
    assert (out["country"] == expected).all()
    assert sum(r[1] for r in results) == ROWS
    assert sum(r[2] for r in results) == (expected == "").sum() > 0

    # Each worker opened the database once and kept it for all its tasks.
    opens = cluster.run(lambda: dict(enrich._opens))
    assert len(opens) == 3
    assert all(o == {str(extract_db): 1} for o in opens.values())


def test_a_dask_dataframe_gets_the_column_partition_by_partition(
        extract_db: pathlib.Path, logs: tuple[list[str], pandas.DataFrame], cluster: Any) -> None:
    import dask.dataframe

    paths, frame = logs
    plain = [p for p in paths if not p.endswith(".gz")][:2]
    table = dask.dataframe.read_csv(plain, dtype=str, keep_default_na=False)
    enriched = enrich.add_country_column(table, "client", extract_db, "cc")
    result = cluster.compute(enriched).result()
    db = geodex.Database(extract_db)

    def code(address: str) -> str:
        try:
            return db.lookup(address)
        except ValueError:
            return ""

    assert len(result) > 0
    assert result["cc"].tolist() == [code(a) for a in result["client"]]


def test_a_failing_partition_raises_and_leaves_no_partial_file(
        extract_db: pathlib.Path, cluster: Any, tmp_path: pathlib.Path) -> None:
    good, wrong = tmp_path / "good.csv", tmp_path / "wrong.csv"
    good.write_text("client\n8.8.8.8\n")
    wrong.write_text("address\n8.8.8.8\n")
    output = tmp_path / "out"
    with pytest.raises(KeyError, match="wrong.csv: no column 'client'"):
        enrich.enrich(cluster, [good, wrong], output, extract_db, "client")
    assert os.listdir(output) in ([], ["good.csv"])
    with pytest.raises(ValueError, match="same file name"):
        enrich.enrich(cluster, [good, output / "good.csv"], tmp_path / "o2", extract_db, "client")


def test_command_line_in_one_process(extract_db: pathlib.Path, tmp_path: pathlib.Path,
                                     capfd: pytest.CaptureFixture[str]) -> None:
    source = tmp_path / "in.csv.gz"
    with gzip.open(source, "wt") as f:
        f.write("n,ip\n1,1.0.0.1\n2,bogus\n")
    assert enrich.main(["--database", str(extract_db), "--column", "ip", "--output",
                        str(tmp_path / "out"), "--single-process", str(tmp_path)]) == 0
    with gzip.open(tmp_path / "out" / "in.csv.gz", "rt") as f:
        assert f.read() == "n,ip,country\n1,1.0.0.1,AU\n2,bogus,\n"
    assert "1 files, 2 rows, 1 without an answer" in capfd.readouterr().err
    assert enrich.main(["--database", str(tmp_path / "none.dat"), "--column", "ip", "--output",
                        str(tmp_path / "o"), "--single-process", str(source)]) == 2
    assert "Cannot open file" in capfd.readouterr().err


def test_command_line_on_a_running_cluster(extract_db: pathlib.Path, cluster: Any,
                                           tmp_path: pathlib.Path,
                                           capfd: pytest.CaptureFixture[str]) -> None:
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "a.csv").write_text("ip,n\n1.0.1.1,1\n1.0.0.1,2\n")
    assert enrich.main(["--scheduler", cluster.scheduler.address, "--database", str(extract_db),
                        "--column", "ip", "--output", str(tmp_path / "out"),
                        str(tmp_path / "in")]) == 0
    assert (tmp_path / "out" / "a.csv").read_text() == "ip,n,country\n1.0.1.1,1,CN\n1.0.0.1,2,AU\n"
    assert "1 files, 2 rows, 0 without an answer" in capfd.readouterr().err
