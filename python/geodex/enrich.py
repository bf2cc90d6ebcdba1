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

import pandas

import geodex

# This process's databases by absolute path, opened once each, and how often each was opened.
_databases = {}
_opens = collections.Counter()


def database(path):
    """The Database for path, opened on first use in this process and kept."""
    path = os.path.abspath(path)
    if path not in _databases:
        _databases[path] = geodex.Database(path)
        _opens[path] += 1
    return _databases[path]


class DatabasePlugin:
    """Opens the database on every worker as it joins the cluster (a Dask worker plugin)."""

    name = "geodex-database"

    def __init__(self, path):
        self.path = os.path.abspath(path)

    def setup(self, worker):
        database(self.path)

    def teardown(self, worker):
        pass


def add_country(frame, column, database_path, country_column="country"):
    """frame with country_column added: the code for each address in frame[column]."""
    if column not in frame.columns:
        raise KeyError(f"no column {column!r} (columns: {', '.join(map(str, frame.columns))})")
    codes = database(database_path).lookup_many(frame[column].to_numpy(), errors="coerce",
                                                threads=1)
    return frame.assign(**{country_column: codes})


def add_country_column(dataframe, column, database_path, country_column="country"):
    """The same for a dask.dataframe, one partition at a time."""
    meta = dataframe._meta.assign(**{country_column: pandas.Series(dtype=object)})
    return dataframe.map_partitions(add_country, column, os.path.abspath(database_path),
                                    country_column, meta=meta)


def _is_gzip(path):
    return str(path).endswith(".gz")


def _write_csv(frame, path, compressed):
    """frame as pandas' to_csv(index=False) writes it, in less than half the time (every
    cell is a str here)."""
    opener = functools.partial(gzip.open, compresslevel=6) if compressed else open
    with opener(path, "wt", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(frame.columns)
        writer.writerows(zip(*(frame[column].tolist() for column in frame.columns)))


def enrich_file(source, target, database_path, column, country_column="country"):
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


def _targets(inputs, output):
    """The output file of each input, in the output folder under the input's name."""
    targets = [pathlib.Path(output) / pathlib.Path(source).name for source in inputs]
    names = collections.Counter(target.name for target in targets)
    twice = sorted(name for name, count in names.items() if count > 1)
    if twice:
        raise ValueError(f"inputs with the same file name would share an output: {twice}")
    return targets


def enrich(client, inputs, output, database_path, column, country_column="country"):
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
    return client.gather(futures)


def enrich_here(inputs, output, database_path, column, country_column="country"):
    """The same in this process alone, one file after another (no Dask)."""
    targets = _targets(inputs, output)
    os.makedirs(output, exist_ok=True)
    return [enrich_file(source, target, database_path, column, country_column)
            for source, target in zip(inputs, targets)]


@contextlib.contextmanager
def local_cluster(workers):
    """A client on a cluster of worker processes on this machine (loopback only), closed
    when the block ends, whatever happens in it."""
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address="127.0.0.1:0") as cluster:
        with Client(cluster) as client:
            yield client


def _input_files(paths):
    """Files as given, and the .csv and .csv.gz files of folders."""
    files = []
    for path in map(pathlib.Path, paths):
        if path.is_dir():
            files += sorted(p for p in path.iterdir()
                            if p.name.endswith((".csv", ".csv.gz")) and p.is_file())
        else:
            files.append(path)
    return [str(f) for f in files]


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m geodex.enrich",
        description="Adds a country column to CSV files (plain or .gz), one task a file, on "
                    "Dask distributed.")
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
