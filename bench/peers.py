"""The peers of the benchmarks: the same questions asked of sqlite3 (its
Python module, in memory) and of DuckDB (the npm package @duckdb/node-api,
with one thread and with all of them), each timed as CREATE TABLE r AS
<query> so that the result is built, as dbms builds its own.

DuckDB is installed into the build folder the first time
(npm install --prefix), and left out with a message where that cannot be
done.
"""

import csv
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DUCKDB_PACKAGE = "@duckdb/node-api@1.5.6-r.1"


def sqlite_times(tables, queries):
    """tables: {name: (csv path, [(column, "INTEGER"|"TEXT")])};
    queries: [(name, sql)]. Returns {name: (milliseconds, rows)}."""
    db = sqlite3.connect(":memory:")
    times = {}
    for name, (path, columns) in tables.items():
        start = time.perf_counter()
        db.execute(f"CREATE TABLE {name} ({', '.join(f'{c} {t}' for c, t in columns)})")
        with open(path, newline="") as f:
            rows = csv.reader(f)
            next(rows)
            integer = [t == "INTEGER" for _, t in columns]
            db.executemany(f"INSERT INTO {name} VALUES ({', '.join('?' * len(columns))})",
                           ([int(v) if i else v for v, i in zip(row, integer)] for row in rows))
        db.commit()
        count = db.execute(f"SELECT count(*) FROM {name}").fetchone()[0]
        # Each table's load, as "load:NAME": reading its CSV file into a table.
        times[f"load:{name}"] = ((time.perf_counter() - start) * 1000, count)
    for name, sql in queries:
        start = time.perf_counter()
        db.execute(f"CREATE TABLE r AS {sql}")
        ms = (time.perf_counter() - start) * 1000
        rows = db.execute("SELECT count(*) FROM r").fetchone()[0]
        db.execute("DROP TABLE r")
        times[name] = (ms, rows)
    db.close()
    return times


def duckdb_ready(prefix):
    """The folder to run the DuckDB script from, with the package installed
    into it when missing; None, after saying why, when it cannot be had."""
    if shutil.which("node") is None or shutil.which("npm") is None:
        print("DuckDB left out: node and npm are not installed")
        return None
    os.makedirs(prefix, exist_ok=True)
    if not os.path.isdir(os.path.join(prefix, "node_modules", "@duckdb", "node-api")):
        result = subprocess.run(["npm", "install", "--prefix", prefix, "--no-audit",
                                 "--no-fund", "--silent", DUCKDB_PACKAGE],
                                capture_output=True, text=True)
        if result.returncode != 0:
            print(f"DuckDB left out: npm could not install {DUCKDB_PACKAGE}: "
                  f"{result.stderr.strip()[:300]}")
            return None
    shutil.copyfile(os.path.join(HERE, "peers", "duckdb.mjs"),
                    os.path.join(prefix, "duckdb.mjs"))
    return prefix


def duckdb_times(prefix, threads, tables, queries):
    """As sqlite_times, in DuckDB with threads ("1" or "all")."""
    types = {"INTEGER": "INTEGER", "TEXT": "VARCHAR"}
    specs = [f"{name}={os.path.abspath(path)}=" +
             ",".join(f"{c}:{types[t]}" for c, t in columns)
             for name, (path, columns) in tables.items()]
    result = subprocess.run(["node", os.path.join(prefix, "duckdb.mjs"), threads] + specs,
                            input="".join(f"{n}\t{q}\n" for n, q in queries),
                            capture_output=True, text=True, cwd=prefix, check=True)
    times = {}
    for line in result.stdout.splitlines():
        name, ms, rows = line.rsplit(" ", 2)
        times[name] = (float(ms), int(rows))
    return times


def peak_megabytes(command, stdin_text="", env=None, cwd=None):
    """Runs command to its end with stdin_text as its input; the most memory
    it held at once, in MB, as it says on its last line of standard error
    ("peak MEGABYTES", from the kernel's high-water mark: getrusage's
    would count the memory of this process, which the child starts from)."""
    result = subprocess.run(command, input=stdin_text, capture_output=True, text=True,
                            env=env, cwd=cwd, check=True)
    return float(result.stderr.split()[-1])


def duckdb_peak(prefix, tables, query):
    """The peak memory of DuckDB with all threads loading tables and then
    running query alone (name, sql), or nothing when query is None."""
    types = {"INTEGER": "INTEGER", "TEXT": "VARCHAR"}
    specs = [f"{name}={os.path.abspath(path)}=" +
             ",".join(f"{c}:{types[t]}" for c, t in columns)
             for name, (path, columns) in tables.items()]
    return peak_megabytes(["node", os.path.join(prefix, "duckdb.mjs"), "all"] + specs,
                          f"{query[0]}\t{query[1]}\n" if query else "", cwd=prefix)


def add_peers(engines, tables, queries, work, no_duckdb):
    """Adds sqlite3, and DuckDB with one thread and with all where it can be
    had, to engines ({name: function returning times}); DuckDB's folder when
    it is in, else None."""
    engines["sqlite3"] = lambda: sqlite_times(tables, queries)
    prefix = None if no_duckdb else duckdb_ready(os.path.join(os.path.abspath(work), "duckdb"))
    if prefix:
        engines["duckdb-1"] = lambda: duckdb_times(prefix, "1", tables, queries)
        engines["duckdb-all"] = lambda: duckdb_times(prefix, "all", tables, queries)
    return prefix


def cpu_ticks():
    """The machine's CPU time so far, in ticks: (busy, stolen by the host),
    or None where the system does not say (/proc/stat)."""
    try:
        with open("/proc/stat", encoding="ascii") as stat:
            fields = [int(v) for v in stat.readline().split()[1:9]]
    except (OSError, ValueError):
        return None
    if len(fields) < 8:
        return None
    user, nice, system, _, _, irq, softirq, steal = fields
    return user + nice + system + irq + softirq, steal


def run_interleaved(engines, repeats, pause=3.0):
    """Runs every engine once per repeat, interleaved, so that a slow moment
    of the machine falls on all of them; returns {engine: [times, ...]} and
    {engine: share of the CPU time its runs wanted that the host took}, the
    latter empty where the system does not say. Each engine starts after a
    pause of pause seconds: a virtual machine hands the memory the last
    engine freed back to its host while the next one runs, and that one's
    fresh pages then cost it more than they would alone."""
    runs = {engine: [] for engine in engines}
    ticks = {engine: [0, 0] for engine in engines}
    for repeat in range(repeats):
        for engine, run in engines.items():
            time.sleep(pause)
            before = cpu_ticks()
            runs[engine].append(run())
            after = cpu_ticks()
            if before and after:
                ticks[engine][0] += after[0] - before[0]
                ticks[engine][1] += after[1] - before[1]
        print(f"round {repeat + 1} of {repeats} done", file=sys.stderr)
    stolen = {e: steal / (busy + steal) for e, (busy, steal) in ticks.items()
              if busy + steal > 0}
    return runs, stolen


def print_stolen(stolen):
    """Says how much of the CPU time each engine wanted the host took, so
    that a reader knows which figures were taken on a contended machine."""
    if stolen:
        print("CPU time the host took while each engine ran (steal), of the time it wanted: "
              + ", ".join(f"{e} {share:.0%}" for e, share in stolen.items()))


def spread_cell(values):
    """One table cell: the median of values and their spread, in ms."""
    median = statistics.median(values)
    return f" {median:>9.1f} ({min(values):.1f}..{max(values):.1f})".rjust(23)


def counts_agree(runs, engines, name):
    """Whether every engine gave the same row count for name; says so when
    not."""
    counts = {e: {r[name][1] for r in runs[e]} for e in engines}
    if len(set().union(*counts.values())) == 1:
        return True
    print(f"{name}: the engines disagree on the row count: {counts}")
    return False
