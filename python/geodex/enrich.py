"""Adds a country column to CSV logs, on Dask distributed.

    python3 -m geodex.enrich --database data/geodex.dat --column client_ip \\
        --output enriched/ logs/*.csv.gz                       # a local cluster on this machine
    python3 -m geodex.enrich --scheduler tcp://10.0.0.5:8786 ...   # a running cluster

Each input file (CSV, plain or gzip) is written again, under the same name (and
compression) in the output folder, with a column added: the country code of the address in
the named column, "--" where the cell holds no address or one that no range holds. A plain
file is cut into blocks of --block-size bytes at line ends (dask.bytes.read_bytes; by
default 64 MiB, or 512 MiB when the files are at least two a worker), a gzip file is one
block; each block is one task, whose lines are enriched in C++ by the enricher of
geodex enrich (Database.enrich_lines), so every line and every cell stays the text it was:
quoting, duplicate column names, blank lines and line ends included. The blocks of a file are
written as parts and joined in order under a temporary name, renamed when complete, so an
output file is either whole or absent; the run removes its temporary files, including those
of a worker killed on the way.

Each worker process opens the database once, when DatabasePlugin is registered with the
cluster, and keeps it for every task it runs; when the file at that path is replaced (a
rebuild), the next task reads it again. The file must be readable at the same path on every
worker. add_country() is the same step for a pandas frame, and add_country_column() for a
dask.dataframe already loaded.
"""

from __future__ import annotations

import argparse
import collections
import contextlib
import csv
import gzip
import io
import os
import pathlib
import shutil
import sys
import time
import typing
import uuid
import zlib

import geodex

if typing.TYPE_CHECKING:
    import dask.dataframe as _dask_dataframe
    import distributed as _distributed
    import pandas as _pandas

PathLike = typing.Union[str, "os.PathLike[str]"]
# (output file, lines, lines given "--") of each input file, the header line aside.
FileResult = tuple[str, int, int]

# Blocks are there to spread one file over several workers; every file cut into blocks costs
# a join of its parts (its output written twice). Left to choose (block_size None), a run cuts
# plain files into blocks of DEFAULT_BLOCK_SIZE while there are fewer than two files a worker,
# and otherwise into blocks of FILES_ENOUGH_BLOCK_SIZE: the files alone keep the workers busy,
# and one under 1 GiB goes whole (dask.bytes.read_bytes makes blocks of one to two times the
# size), which also bounds what a task holds in memory.
DEFAULT_BLOCK_SIZE = 64 << 20
FILES_ENOUGH_BLOCK_SIZE = 512 << 20


class EnrichError(Exception):
    """An input, a column or an output that enrichment cannot use; the message names it."""


# This process's databases by absolute path, each with the identity of the file it was read
# from, and how often each path was read (opened or read again after a change).
_databases: dict[str, tuple[geodex.LiveDatabase, typing.Optional[tuple[int, ...]]]] = {}
_opens: collections.Counter[str] = collections.Counter()


def _identity(path: str) -> typing.Optional[tuple[int, ...]]:
    """What changes when the file at path is replaced or rewritten; None when it is gone."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    return (info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns, info.st_ctime_ns)


def database(path: PathLike) -> geodex.LiveDatabase:
    """The database at path, opened on first use in this process and kept; read again when
    the file there has changed since (a rebuild renames a new file over the old). Raises
    as geodex.LiveDatabase does when the file cannot be read, then or after a change."""
    path = os.path.abspath(path)
    held = _databases.get(path)
    if held is None:
        identity = _identity(path)
        held = (geodex.LiveDatabase(path), identity)
        _opens[path] += 1
    else:
        identity = _identity(path)
        if identity != held[1] or identity is None:
            held[0].reload()  # raises, keeping nothing stale, when the new file cannot be read
            held = (held[0], identity)
            _opens[path] += 1
    _databases[path] = held
    return held[0]


class DatabasePlugin:
    """Opens the database on every worker as it joins the cluster (a Dask worker plugin)."""

    name = "geodex-database"

    def __init__(self, path: PathLike) -> None:
        self.path = os.path.abspath(path)

    def setup(self, worker: _distributed.Worker) -> None:
        database(self.path)

    def teardown(self, worker: _distributed.Worker) -> None:
        pass


def add_country(frame: _pandas.DataFrame, column: str, database_path: PathLike,
                country_column: str = "country") -> _pandas.DataFrame:
    """frame with country_column added: the code for each address in frame[column], None
    where there is none. Raises KeyError for a missing column and EnrichError where the new
    column would replace one."""
    if column not in frame.columns:
        raise KeyError(f"no column {column!r} (columns: {', '.join(map(str, frame.columns))})")
    if country_column in frame.columns:
        raise EnrichError(f"the frame already has a column {country_column!r}")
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
    import pandas

    if country_column in dataframe.columns:
        raise EnrichError(f"the dataframe already has a column {country_column!r}")
    meta = dataframe._meta.assign(**{country_column: pandas.Series(dtype=object)})
    return dataframe.map_partitions(add_country, column, os.path.abspath(database_path),
                                    country_column, meta=meta)


def _is_gzip(path: PathLike) -> bool:
    return str(path).endswith(".gz")


class Job(typing.NamedTuple):
    """One input file as the tasks see it."""

    source: str
    target: str
    database: str
    field: int  # the address column, counted from 1
    header: bytes  # the header line as it was, with its line end
    country_column: str
    run: str  # names this run's temporary files


def _header(source: str) -> bytes:
    """The first line of source, line end included."""
    try:
        stream: typing.IO[bytes] = (gzip.open(source) if _is_gzip(source)  # type: ignore[assignment]
                                    else open(source, "rb"))
        with stream:
            line = stream.readline(1 << 20)
    except (OSError, EOFError, zlib.error) as error:
        raise EnrichError(f"{source}: cannot be read: {error}") from None
    if not line:
        raise EnrichError(f"{source}: empty, no header line")
    if not line.endswith(b"\n"):
        raise EnrichError(f"{source}: the header line is longer than 1 MiB or has no line end")
    return line


def _fields(line: bytes) -> list[str]:
    text = line.decode("utf-8", "surrogateescape").rstrip("\r\n")
    return next(csv.reader([text]))


def _job(source: str, target: pathlib.Path, database_path: str, column: str,
         country_column: str, run: str) -> Job:
    """Checks that source has the column once and not the country column yet."""
    header = _header(source)
    names = _fields(header)
    if column == country_column:
        raise EnrichError(f"the country column {country_column!r} would replace the address "
                          "column: name another with --country-column")
    if names.count(column) != 1:
        found = "twice" if column in names else "no"
        raise EnrichError(f"{source}: {found} column {column!r} (columns: {', '.join(names)})")
    if country_column in names:
        raise EnrichError(f"{source}: already has a column {country_column!r}: name another "
                          "with --country-column")
    return Job(source, str(target), database_path, names.index(column) + 1, header,
               country_column, run)


def _partial(job: Job, block: typing.Optional[int]) -> pathlib.Path:
    """The temporary file of one block of job (None: the joined file)."""
    target = pathlib.Path(job.target)
    part = "" if block is None else f".part{block:06}"
    return target.with_name(f".{target.name}.{job.run}{part}.partial")


def _header_out(job: Job) -> bytes:
    """The header line with the country column added, before its line end."""
    line_end = b"\r\n" if job.header.endswith(b"\r\n") else b"\n"
    name = io.StringIO()
    csv.writer(name, lineterminator="").writerow([job.country_column])
    return job.header[:-len(line_end)] + b"," + name.getvalue().encode() + line_end


def _enrich_block(data: bytes, job: Job, block: typing.Optional[int]) -> tuple[int, int]:
    """Enriches one block of job's file into its part file, or (None) the whole file into its
    temporary file. Returns (lines, lines given "--")."""
    start = 0
    if not block:  # the first block, or the whole file
        if not data.startswith(job.header):
            raise EnrichError(f"{job.source}: changed while it was read")
        start = len(job.header)
    # Blocks end at line ends; one with an odd number of quotes was cut inside a quoted field
    # that holds a line break. Most logs hold no quote at all, which find (memchr) tells at
    # several times the speed of a count.
    first_quote = data.find(b'"', start)
    if first_quote >= 0 and data.count(b'"', first_quote) % 2:
        raise EnrichError(f"{job.source}: a quoted field holds a line break at a block's end: "
                          "enrich it whole (--block-size 0)")
    part = _partial(job, block)
    out: typing.BinaryIO
    with (gzip.open(part, "wb", compresslevel=6) if _is_gzip(job.target)  # type: ignore[assignment]
          else open(part, "wb")) as out:
        if not block:
            out.write(_header_out(job))
        lines, unusable = database(job.database).enrich_lines_to(
            out.write, memoryview(data)[start:], field=job.field, delimiter=",")
    return lines, unusable


def _enrich_whole(data: bytes, job: Job) -> FileResult:
    """A file that is one block, enriched and renamed without parts to join."""
    lines, unusable = _enrich_block(data, job, None)
    os.replace(_partial(job, None), job.target)
    return job.target, lines, unusable


def _enrich_gzip(job: Job) -> FileResult:
    """A gzip file is one block, read and decompressed here."""
    try:
        with gzip.open(job.source, "rb") as stream:
            data = stream.read()
    except (OSError, EOFError, zlib.error) as error:
        raise EnrichError(f"{job.source}: truncated or damaged gzip data: {error}") from None
    return _enrich_whole(data, job)


def _copy(source: typing.BinaryIO, target: typing.BinaryIO) -> None:
    """All of source appended to target, by the kernel where it can (no copy through here)."""
    size = os.fstat(source.fileno()).st_size
    offset = 0
    try:
        while offset < size:
            sent = os.sendfile(target.fileno(), source.fileno(), offset, size - offset)
            if sent == 0:
                break
            offset += sent
    except OSError:
        pass
    if offset < size:
        source.seek(offset)
        shutil.copyfileobj(source, target, 1 << 20)
        target.flush()  # before the next part goes to the file by the kernel


def _join(job: Job, counts: list[tuple[int, int]]) -> FileResult:
    """Joins the parts of job's file in order under the target's name, then removes them."""
    joined = _partial(job, None)
    with open(joined, "wb") as out:
        for block in range(len(counts)):
            with open(_partial(job, block), "rb") as part:
                _copy(part, out)
    os.replace(joined, job.target)
    for block in range(len(counts)):
        _partial(job, block).unlink(missing_ok=True)
    return job.target, sum(c[0] for c in counts), sum(c[1] for c in counts)


def _remove_partials(jobs: typing.Sequence[Job], run: typing.Optional[str]) -> None:
    """Removes the temporary files of jobs' targets: of this run, or (None) of any run."""
    for job in jobs:
        target = pathlib.Path(job.target)
        pattern = f".{target.name}.{run}*.partial" if run else f".{target.name}.*.partial"
        for leftover in target.parent.glob(pattern):
            leftover.unlink(missing_ok=True)


def _targets(inputs: typing.Sequence[str], output: PathLike) -> list[pathlib.Path]:
    """The output file of each input, in the output folder under the input's name."""
    targets = [pathlib.Path(output) / pathlib.Path(source).name for source in inputs]
    names = collections.Counter(target.name for target in targets)
    twice = sorted(name for name, count in names.items() if count > 1)
    if twice:
        raise ValueError(f"inputs with the same file name would share an output: {twice}")
    for source, target in zip(inputs, targets):
        if os.path.exists(target) and os.path.samefile(source, target):
            raise EnrichError(f"{source}: the output would replace the input")
    return targets


def _jobs(inputs: typing.Sequence[PathLike], output: PathLike, database_path: PathLike,
          column: str, country_column: str) -> list[Job]:
    sources = [os.path.abspath(source) for source in inputs]
    targets = _targets(sources, output)
    os.makedirs(output, exist_ok=True)
    run = uuid.uuid4().hex[:12]
    return [_job(source, target.resolve(), os.path.abspath(database_path), column,
                 country_column, run) for source, target in zip(sources, targets)]


def _chosen_block_size(client: _distributed.Client, jobs: typing.Sequence[Job]) -> int:
    """The block size of a run left to choose one (see DEFAULT_BLOCK_SIZE)."""
    workers = max(len(client.scheduler_info().get("workers", {})), 1)
    plain = sum(1 for job in jobs if not _is_gzip(job.source))
    return FILES_ENOUGH_BLOCK_SIZE if plain >= 2 * workers else DEFAULT_BLOCK_SIZE


def enrich(client: _distributed.Client, inputs: typing.Sequence[PathLike], output: PathLike,
           database_path: PathLike, column: str, country_column: str = "country",
           block_size: typing.Optional[int] = None) -> list[FileResult]:
    """Enriches every input file into the folder output on the cluster of client, plain
    files in blocks of block_size bytes (0: one block a file; None: chosen by the number of
    files and workers, as DEFAULT_BLOCK_SIZE says).

    Returns [(target, lines, lines given "--")] in the order of inputs. The first task that
    fails raises here (EnrichError for what the message names); the files of the inputs that
    finished stay, each one whole, and no temporary file does."""
    import dask
    import dask.bytes

    jobs = _jobs(inputs, output, database_path, column, country_column)
    if block_size is None:
        block_size = _chosen_block_size(client, jobs)
    _remove_partials(jobs, None)
    client.register_worker_plugin(DatabasePlugin(database_path), name=DatabasePlugin.name)
    joined = []
    writers = []  # the keys of every task that writes a file
    counts: list[typing.Any]
    try:
        for job in jobs:
            if _is_gzip(job.source):
                counts = []
                joined.append(dask.delayed(_enrich_gzip, pure=False)(job))
            else:
                _, [blocks] = dask.bytes.read_bytes(job.source, delimiter=b"\n",
                                                    blocksize=block_size or None, sample=False)
                if len(blocks) == 1:
                    counts = []
                    joined.append(dask.delayed(_enrich_whole, pure=False)(blocks[0], job))
                else:
                    counts = [dask.delayed(_enrich_block, pure=False)(data, job, block)
                              for block, data in enumerate(blocks)]
                    joined.append(dask.delayed(_join, pure=False)(job, counts))
            writers += [task.key for task in counts] + [joined[-1].key]
        futures = client.compute(joined)
        try:
            results: list[FileResult] = client.gather(futures)
        except BaseException:
            client.cancel(futures)
            _settle(client, set(writers))
            raise
        return results
    finally:
        _remove_partials(jobs, jobs[0].run if jobs else None)


def _settle(client: _distributed.Client, keys: set[str], seconds: float = 30) -> None:
    """Waits until no task of keys runs on a worker any more, so that none writes a file
    after the run has removed its temporary files."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        running = client.processing()
        if not any(key in keys for tasks in running.values() for key in tasks):
            return
        time.sleep(0.05)


def enrich_here(inputs: typing.Sequence[PathLike], output: PathLike, database_path: PathLike,
                column: str, country_column: str = "country") -> list[FileResult]:
    """The same in this process alone, one file after another, each one block (no Dask)."""
    jobs = _jobs(inputs, output, database_path, column, country_column)
    _remove_partials(jobs, None)
    results = []
    try:
        for job in jobs:
            if _is_gzip(job.source):
                results.append(_enrich_gzip(job))
            else:
                with open(job.source, "rb") as source:
                    results.append(_enrich_whole(source.read(), job))
        return results
    finally:
        _remove_partials(jobs, jobs[0].run if jobs else None)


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
  2,-                     2,-,--

exit status: 0 done; 2 a bad argument, input, column or database (the message names it)
"""


def main(argv: typing.Optional[typing.Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m geodex.enrich",
        description="Adds a country column to CSV files (plain or .gz), in blocks of lines, "
                    "on Dask distributed.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=EXAMPLES)
    parser.add_argument("inputs", nargs="+", help="CSV files, or folders of them")
    parser.add_argument("--database", required=True, help="geodex database file")
    parser.add_argument("--column", required=True, help="name of the address column")
    parser.add_argument("--output", required=True, help="folder for the enriched files")
    parser.add_argument("--country-column", default="country",
                        help="name of the added column (default: country)")
    parser.add_argument("--block-size", type=int, default=None,
                        help="bytes of a plain file a task enriches (0: a whole file; default: "
                             "64 MiB, or 512 MiB when there are two files a worker or more)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler")
    where.add_argument("--workers", type=int, default=min(os.cpu_count() or 1, 4),
                       help="worker processes of the local cluster (default: up to 4)")
    where.add_argument("--single-process", action="store_true",
                       help="no Dask: every file in this process, one after another")
    args = parser.parse_args(argv)
    if args.block_size is not None and args.block_size < 0:
        parser.error("--block-size is 0 or more")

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
                results = enrich(client, block_size=args.block_size, **job)
        else:
            with local_cluster(args.workers) as client:
                results = enrich(client, block_size=args.block_size, **job)
    except (geodex.Error, EnrichError, OSError, EOFError, zlib.error, KeyError,
            ValueError) as error:
        message = error.args[0] if isinstance(error, KeyError) and error.args else error
        print(f"geodex.enrich: {message}", file=sys.stderr)
        return 2
    seconds = time.perf_counter() - started
    lines = sum(r[1] for r in results)
    unanswered = sum(r[2] for r in results)
    print(f"{len(results)} files, {lines} rows, {unanswered} without an answer, "
          f"{seconds:.2f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    # Run through the module's own name, not as __main__: tasks then refer to this module's
    # functions by name, and each worker keeps one database for all of them, instead of
    # getting the functions, with empty caches of their own, by value with every task.
    from geodex.enrich import main as _main

    sys.exit(_main())
