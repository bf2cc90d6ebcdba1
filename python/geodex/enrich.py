"""Adds a country column to a partitioned table of CSV logs, on Dask distributed.

    python3 -m geodex.enrich --database data/geodex.dat --column client_ip \\
        --output enriched/ logs/*.csv.gz                       # a local cluster on this machine
    python3 -m geodex.enrich --scheduler tcp://10.0.0.5:8786 ...   # a running cluster

Each input file (CSV, plain or gzip) is one partition: one task reads it, looks up every
address of the named column in one batch and writes the file again with the country column
added, under the same name (and compression) in the output folder. Every column is kept as
the text it was. Addresses that cannot be answered (not an address, an empty cell) get an
empty country. An output file is written under a temporary name and renamed when complete,
so it is either whole or absent.

Each worker process opens the database once, when DatabasePlugin is registered with the
cluster, and keeps it for every task it runs; the file must be readable at the same path on
every worker. add_country() is the same step for a pandas frame, and add_country_column()
for a dask.dataframe already loaded.
"""

from __future__ import annotations

import argparse
import collections
import contextlib
import csv
import functools
import gzip
import os
import pathlib
import sys
import time
import typing

import pandas

import geodex

if typing.TYPE_CHECKING:
    import dask.dataframe as _dask_dataframe
    import distributed as _distributed

PathLike = typing.Union[str, "os.PathLike[str]"]
# (output file, rows, rows without an answer) of each input file.
FileResult = tuple[str, int, int]

# This process's databases by absolute path, opened once each, and how often each was opened.
_databases: dict[str, geodex.Database] = {}
_opens: collections.Counter[str] = collections.Counter()


def database(path: PathLike) -> geodex.Database:
    """The Database for path, opened on first use in this process and kept."""
    path = os.path.abspath(path)
    if path not in _databases:
        _databases[path] = geodex.Database(path)
        _opens[path] += 1
    return _databases[path]


class DatabasePlugin:
    """Opens the database on every worker as it joins the cluster (a Dask worker plugin)."""

    name = "geodex-database"

    def __init__(self, path: PathLike) -> None:
        self.path = os.path.abspath(path)

    def setup(self, worker: _distributed.Worker) -> None:
        database(self.path)

    def teardown(self, worker: _distributed.Worker) -> None:
        pass


def add_country(frame: pandas.DataFrame, column: str, database_path: PathLike,
                country_column: str = "country") -> pandas.DataFrame:
    """frame with country_column added: the code for each address in frame[column]."""
    if column not in frame.columns:
        raise KeyError(f"no column {column!r} (columns: {', '.join(map(str, frame.columns))})")
    codes = database(database_path).lookup_many(frame[column].to_numpy(), errors="coerce",
                                                threads=1)
    return frame.assign(**{country_column: codes})


def add_country_column(dataframe: _dask_dataframe.DataFrame, column: str, database_path: PathLike,
                       country_column: str = "country") -> _dask_dataframe.DataFrame:
    """dataframe with country_column added, the code for each address in dataframe[column]
    (None where there is none), one partition at a time on the workers.

        table = dask.dataframe.read_csv("logs/*.csv", dtype=str)
        enriched = add_country_column(table, "client_ip", "data/geodex.dat")
    """
    meta = dataframe._meta.assign(**{country_column: pandas.Series(dtype=object)})
    return dataframe.map_partitions(add_country, column, os.path.abspath(database_path),
                                    country_column, meta=meta)


def _is_gzip(path: PathLike) -> bool:
    return str(path).endswith(".gz")


def _write_csv(frame: pandas.DataFrame, path: pathlib.Path, compressed: bool) -> None:
    """frame as pandas' to_csv(index=False) writes it, in less than half the time (every
    cell is a str here)."""
    opener: typing.Callable[..., typing.Any] = open
    if compressed:
        opener = functools.partial(gzip.open, compresslevel=6)
    with opener(path, "wt", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(frame.columns)
        writer.writerows(zip(*(frame[column].tolist() for column in frame.columns)))


def enrich_file(source: PathLike, target: PathLike, database_path: PathLike, column: str,
                country_column: str = "country") -> FileResult:
    """Reads source, adds the country column, writes target whole or not at all.

    Returns (target, rows, rows without an answer)."""
    try:
        frame = pandas.read_csv(source, dtype=str, keep_default_na=False,
                                compression="gzip" if _is_gzip(source) else None)
        enriched = add_country(frame, column, database_path, country_column)
    except KeyError as error:
        raise KeyError(f"{source}: {error.args[0]}") from None
    target = pathlib.Path(target)
    partial = target.with_name(f".{target.name}.{os.getpid()}.partial")
    try:
        _write_csv(enriched, partial, _is_gzip(target))
        os.replace(partial, target)
    finally:
        partial.unlink(missing_ok=True)
    return str(target), len(enriched), int((enriched[country_column] == "").sum())


def _targets(inputs: typing.Sequence[PathLike], output: PathLike) -> list[pathlib.Path]:
    """The output file of each input, in the output folder under the input's name."""
    targets = [pathlib.Path(output) / pathlib.Path(source).name for source in inputs]
    names = collections.Counter(target.name for target in targets)
    twice = sorted(name for name, count in names.items() if count > 1)
    if twice:
        raise ValueError(f"inputs with the same file name would share an output: {twice}")
    return targets


def enrich(client: _distributed.Client, inputs: typing.Sequence[PathLike], output: PathLike,
           database_path: PathLike, column: str,
           country_column: str = "country") -> list[FileResult]:
    """Enriches every input file into the folder output on the cluster of client.

    Returns [(target, rows, rows without an answer)] in the order of inputs. The first task
    that fails raises here; the files of the tasks that finished stay, each one whole."""
    database_path = os.path.abspath(database_path)
    inputs = [os.path.abspath(source) for source in inputs]
    targets = _targets(inputs, output)
    os.makedirs(output, exist_ok=True)
    client.register_worker_plugin(DatabasePlugin(database_path), name=DatabasePlugin.name)
    futures = client.map(enrich_file, inputs, [str(t) for t in targets],
                         database_path=database_path, column=column,
                         country_column=country_column, pure=False)
    results: list[FileResult] = client.gather(futures)
    return results


def enrich_here(inputs: typing.Sequence[PathLike], output: PathLike, database_path: PathLike,
                column: str, country_column: str = "country") -> list[FileResult]:
    """The same in this process alone, one file after another (no Dask)."""
    targets = _targets(inputs, output)
    os.makedirs(output, exist_ok=True)
    return [enrich_file(source, target, database_path, column, country_column)
            for source, target in zip(inputs, targets)]


@contextlib.contextmanager
def local_cluster(workers: int) -> typing.Iterator[_distributed.Client]:
    """A client on a cluster of worker processes on this machine (loopback only), closed
    when the block ends, whatever happens in it."""
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address="127.0.0.1:0") as cluster:
        with Client(cluster) as client:
            yield client


def _input_files(paths: typing.Sequence[PathLike]) -> list[str]:
    """Files as given, and the .csv and .csv.gz files of folders."""
    files = []
    for path in map(pathlib.Path, paths):
        if path.is_dir():
            files += sorted(p for p in path.iterdir()
                            if p.name.endswith((".csv", ".csv.gz")) and p.is_file())
        else:
            files.append(path)
    return [str(f) for f in files]


EXAMPLES = """\
examples:
  # logs/*.csv and logs/*.csv.gz with a column client_ip, on a local cluster of 4 workers:
  python3 -m geodex.enrich --database data/geodex.dat --column client_ip \\
      --output enriched/ logs/
  # the same on a running cluster (every worker sees the files at the same paths):
  python3 -m geodex.enrich --scheduler tcp://10.0.0.5:8786 --database /shared/geodex.dat \\
      --column client_ip --output /shared/enriched /shared/logs

  time,client_ip          time,client_ip,country
  1,8.8.8.8         ->    1,8.8.8.8,US
  2,-                     2,-,

exit status: 0 done, 2 a bad argument, input or database (the message says which)
"""


def main(argv: typing.Optional[typing.Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m geodex.enrich",
        description="Adds a country column to CSV files (plain or .gz), one task a file, on "
                    "Dask distributed.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=EXAMPLES)
    parser.add_argument("inputs", nargs="+", help="CSV files, or folders of them")
    parser.add_argument("--database", required=True, help="geodex database file")
    parser.add_argument("--column", required=True, help="name of the address column")
    parser.add_argument("--output", required=True, help="folder for the enriched files")
    parser.add_argument("--country-column", default="country",
                        help="name of the added column (default: country)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler")
    where.add_argument("--workers", type=int, default=min(os.cpu_count() or 1, 4),
                       help="worker processes of the local cluster (default: up to 4)")
    where.add_argument("--single-process", action="store_true",
                       help="no Dask: every file in this process, one after another")
    args = parser.parse_args(argv)

    inputs = _input_files(args.inputs)
    job = dict(inputs=inputs, output=args.output, database_path=args.database,
               column=args.column, country_column=args.country_column)
    started = time.perf_counter()
    try:
        if args.single_process:
            results = enrich_here(**job)
        elif args.scheduler:
            from distributed import Client

            with Client(args.scheduler) as client:
                results = enrich(client, **job)
        else:
            with local_cluster(args.workers) as client:
                results = enrich(client, **job)
    except (geodex.Error, OSError, KeyError, ValueError) as error:
        message = error.args[0] if isinstance(error, KeyError) else error
        print(f"geodex.enrich: {message}", file=sys.stderr)
        return 2
    seconds = time.perf_counter() - started
    rows = sum(r[1] for r in results)
    unanswered = sum(r[2] for r in results)
    print(f"{len(results)} files, {rows} rows, {unanswered} without an answer, "
          f"{seconds:.2f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
