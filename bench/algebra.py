#!/usr/bin/env python3
"""The algebra benchmark: the operations of dbms-algebra on relations of a
million rows, next to sqlite3 and DuckDB (one thread and all threads) on
the same rows in the same run.

The data (bench/make_tables.cpp): a and b, N rows each with the replay
benchmark's five columns, overlapping in half their rows, and c, N / 10
rows sharing a's key column id. The operations: a selection (qty < 100000),
a projection with duplicate removal (qty), the union, difference and
intersection of a and b, a natural join of a with c, a join of a with c on
a condition (equal ids and a's qty below c's score), grouping into 1,000
and into N / 2 groups, a left join and an antijoin of a with c, and a
division (make_tables.cpp says the data of each). Each engine runs
every operation once per repeat with its result built; dbms runs each in a
fresh process, as the first call after loading. The table gives medians
and spreads, the ratios to DuckDB with one thread and with all threads and
to sqlite3, and whether each meets its target: faster than DuckDB with one
thread for grouping, the left join, the antijoin and division; for the
others, faster than DuckDB with all threads and at least 3 times faster
than sqlite3; and, for every operation, whether it takes at most half of
DuckDB's time with all threads (the aim at 10M rows, --rows 10000000).
Every engine must give the same row counts. Each engine's run starts after
a pause (--pause, 3 s), and the table is followed by the share of the CPU
time each engine wanted that the host of a virtual machine took (steal).

It prints figures and never fails on a slow machine; it exits non-zero only
when a program fails or the engines disagree.

With --connect-with DBMS_ALGEBRA, the same operations also run through
dbms-algebra --connect on a PostgreSQL server that the benchmark starts as
the tests do (tests/server/postgres.py), over the same rows: each is
timed by \timing as \aggr_{count(*)} of the operation, so that the server
builds the whole result and sends one row back.

Usage: algebra.py --bench ALGEBRA_BENCH --make-tables MAKE_TABLES
                  [--rows N] [--repeats R] [--work DIR] [--no-duckdb] [--pause S]
                  [--connect-with DBMS_ALGEBRA] [--scaling 1,2,4,8]
                  [--bandwidth BANDWIDTH]
                  [--memory | --only-memory]

With --scaling, dbms also runs with each of those numbers of threads
(DBMS_THREADS) beside all the machine's cores, and a table gives how many
times longer each takes than with all of them. With --bandwidth BANDWIDTH
too (bench/bandwidth.cpp), the table ends with the same ratio for reading
and for copying memory, the bound of a step that moves more than the
caches hold.

With --memory, a last table gives the peak memory (resident set) of a
fresh process that loads every table and then runs one operation alone,
for dbms and for DuckDB with all threads: the same work for each.
"""

import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402

COLUMNS = [("id", "INTEGER"), ("qty", "INTEGER"), ("name", "TEXT"), ("city", "TEXT"),
           ("note", "TEXT")]
QUERIES = [
    ("selection", "SELECT * FROM a WHERE qty < 100000"),
    ("projection", "SELECT DISTINCT qty FROM a"),
    ("union", "SELECT * FROM a UNION SELECT * FROM b"),
    ("difference", "SELECT * FROM a EXCEPT SELECT * FROM b"),
    ("intersection", "SELECT * FROM a INTERSECT SELECT * FROM b"),
    ("natural_join", "SELECT * FROM a NATURAL JOIN c"),
    # A join on a condition keeps both sides' columns, c's id among them.
    ("theta_join", "SELECT a.*, c.id AS cid, c.grade, c.score FROM a JOIN c "
                   "ON a.id = c.id AND a.qty < c.score"),
    ("group_1000", "SELECT small, count(*) AS n, sum(amount) AS total FROM g GROUP BY small"),
    ("group_500k", "SELECT large, count(*) AS n, max(amount) AS top FROM g GROUP BY large"),
    ("left_join", "SELECT * FROM a NATURAL LEFT JOIN c"),
    # NOT IN rather than NOT EXISTS, which sqlite3 runs as a nested loop
    # (an hour at this size); no id is NULL, so both give the same rows.
    ("antijoin", "SELECT * FROM a WHERE id NOT IN (SELECT id FROM c)"),
    # Division as the textbook's differences, which every engine hashes or
    # sorts; the double NOT EXISTS form is quadratic in sqlite3.
    ("division", "SELECT owner FROM e EXCEPT SELECT owner FROM "
                 "(SELECT * FROM (SELECT DISTINCT owner FROM e) CROSS JOIN d "
                 "EXCEPT SELECT owner, item FROM e)"),
]
# Each operation in the algebra, for the run on a server.
ALGEBRA = {
    "selection": "\\select_{qty < 100000} a",
    "projection": "\\project_{qty} a",
    "union": "a \\union b",
    "difference": "a \\diff b",
    "intersection": "a \\intersect b",
    "natural_join": "a \\join c",
    "theta_join": "a \\join_{a.id = c.id and qty < score} c",
    "group_1000": "\\aggr_{small: count(*) as n, sum(amount) as total} g",
    "group_500k": "\\aggr_{large: count(*) as n, max(amount) as top} g",
    "left_join": "a \\leftjoin c",
    "antijoin": "a \\antijoin c",
    "division": "e \\divide d",
}
# The grouping, outer, anti and division operations, whose target is to be
# faster than DuckDB with one thread; the others are to beat it with all
# threads and be 3 times faster than sqlite3.
EXTENDED = {"group_1000", "group_500k", "left_join", "antijoin", "division"}


def dbms_times(bench, work, threads=None):
    """Each operation in a process of its own, as the first call after the
    tables are loaded; on threads threads, else the machine's cores."""
    env = dict(os.environ)
    env.pop("DBMS_THREADS", None)
    if threads:
        env["DBMS_THREADS"] = str(threads)
    times = {}
    for operation, _ in QUERIES:
        out = subprocess.run([bench, work, operation], capture_output=True, text=True,
                             check=True, env=env).stdout
        for line in out.splitlines():
            name, ms, rows = line.split()
            times[name] = (float(ms), int(rows))
    return times


def start_postgres(tables):
    """A server of the tests' kind holding the tables; None, after saying
    why, where none can be started."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                    "tests", "server"))
    from postgres import Server  # noqa: E402
    try:
        server = Server().__enter__()
    except RuntimeError as e:
        print(f"PostgreSQL left out: {e}")
        return None
    types = {"INTEGER": "bigint", "TEXT": "text"}
    server.sql("CREATE DATABASE bench")
    for name, (path, columns) in tables.items():
        server.sql(f"CREATE TABLE {name} ({', '.join(f'{c} {types[t]}' for c, t in columns)})",
                   database="bench")
        server.sql(f"\\copy {name} FROM '{path}' CSV HEADER", database="bench")
    server.sql("ANALYZE", database="bench")
    return server


def postgres_times(program, server):
    """Every operation in one dbms-algebra --connect session."""
    statements = "\\timing on\n" + "".join(
        f"\\aggr_{{count(*) as n}} ({ALGEBRA[name]});\n" for name, _ in QUERIES)
    out = subprocess.run([program, "--csv", "--connect", "dbname=bench"], input=statements,
                         env=server.environment("bench"), capture_output=True, text=True,
                         check=True).stdout.splitlines()
    # "Timing is on.", then per operation: n, its count, its time.
    times = {}
    for k, (name, _) in enumerate(QUERIES):
        rows = int(out[1 + 3 * k + 1])
        ms = float(out[1 + 3 * k + 2].split()[1])
        times[name] = (ms, rows)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--make-tables", required=True)
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--work", default="build/bench-algebra")
    parser.add_argument("--no-duckdb", action="store_true")
    parser.add_argument("--pause", type=float, default=3.0,
                        help="seconds to wait before each engine's run (0 for none)")
    parser.add_argument("--connect-with")
    parser.add_argument("--memory", action="store_true",
                        help="also the peak memory of loading and of each operation, "
                             "beside DuckDB's with all threads")
    parser.add_argument("--only-memory", action="store_true",
                        help="the peak memory alone, without the timings")
    parser.add_argument("--scaling", default="",
                        help="thread counts to run dbms with besides all cores, as 1,2,4,8")
    parser.add_argument("--bandwidth",
                        help="the bandwidth program, whose scaling ends the scaling table")
    args = parser.parse_args()
    data = os.path.join(os.path.abspath(args.work), str(args.rows))
    os.makedirs(data, exist_ok=True)
    subprocess.run([args.make_tables, str(args.rows), "42", data], check=True)
    tables = {"a": (os.path.join(data, "a.csv"), COLUMNS),
              "b": (os.path.join(data, "b.csv"), COLUMNS),
              "c": (os.path.join(data, "c.csv"), [("id", "INTEGER"), ("grade", "TEXT"),
                                                  ("score", "INTEGER")]),
              "g": (os.path.join(data, "g.csv"), [("id", "INTEGER"), ("small", "INTEGER"),
                                                  ("large", "INTEGER"),
                                                  ("amount", "INTEGER")]),
              "e": (os.path.join(data, "e.csv"), [("owner", "INTEGER"), ("item", "INTEGER")]),
              "d": (os.path.join(data, "d.csv"), [("item", "INTEGER")])}
    engines = {"dbms": lambda: dbms_times(args.bench, data)}
    scaling = [int(t) for t in args.scaling.split(",") if t]
    for threads in scaling:
        engines[f"dbms-{threads}"] = lambda t=threads: dbms_times(args.bench, data, t)
    prefix = peers.add_peers(engines, tables, QUERIES, args.work, args.no_duckdb)
    if args.only_memory:
        print_memory(args.bench, data, tables, prefix)
        return 0
    server = start_postgres(tables) if args.connect_with else None
    if server:
        engines["postgres"] = lambda: postgres_times(args.connect_with, server)
    try:
        runs, stolen = peers.run_interleaved(engines, args.repeats, args.pause)
    finally:
        if server:
            server.__exit__(None, None, None)

    print(f"Algebra benchmark: {args.rows:,} rows in a and b, {args.rows // 10:,} in c; "
          f"{args.repeats} repeats, median ms (spread)")
    names = [n for n, _ in QUERIES]
    header = f"{'operation':<13} {'rows':>9}" + "".join(f" {e:>22}" for e in engines)
    if prefix:
        header += f" {'vs duckdb-1':>12} {'vs duckdb-all':>14}"
    header += f" {'vs sqlite3':>11}  target"
    if prefix:
        header += "  half duckdb-all"
    print(header)
    disagree = False
    for name in names:
        disagree = not peers.counts_agree(runs, engines, name) or disagree
        medians = {e: statistics.median(r[name][0] for r in runs[e]) for e in engines}
        line = f"{name:<13} {runs['dbms'][0][name][1]:>9}"
        for e in engines:
            line += peers.spread_cell([r[name][0] for r in runs[e]])
        met = name in EXTENDED or medians["dbms"] * 3 <= medians["sqlite3"]
        if prefix:
            line += (f" {medians['dbms'] / medians['duckdb-1']:>12.2f}"
                     f" {medians['dbms'] / medians['duckdb-all']:>14.2f}")
            rival = "duckdb-1" if name in EXTENDED else "duckdb-all"
            met = met and medians["dbms"] < medians[rival]
        line += f" {medians['sqlite3'] / medians['dbms']:>10.1f}x  {'met' if met else 'missed':<6}"
        if prefix:
            half = medians["dbms"] * 2 <= medians["duckdb-all"]
            line += f"  {'met' if half else 'missed'}"
        print(line)
    if server:
        print("(postgres: the same operations through dbms-algebra --connect on a "
              "PostgreSQL server (its default settings, JIT off), as \\aggr_{count(*)} of "
              "each)")
    print("('vs duckdb-1' and 'vs duckdb-all' are dbms's time over DuckDB's, "
          "'vs sqlite3' how many times faster)")
    peers.print_stolen(stolen)
    # Loading a, b and c from their CSV files into tables, in each run.
    megabytes = sum(os.path.getsize(tables[t][0]) for t in "abc") / 1e6
    loads = {"dbms": [r["load"][0] for r in runs["dbms"]]}
    for e in engines:
        if e not in ("dbms", "postgres") and not e.startswith("dbms-"):
            loads[e] = [sum(r[f"load:{t}"][0] for t in "abc") for r in runs[e]]
    for threads in scaling:
        loads[f"dbms-{threads}"] = [r["load"][0] for r in runs[f"dbms-{threads}"]]
    line = f"loading a, b and c ({megabytes:.0f} MB of CSV), median ms (spread):"
    for e, values in loads.items():
        line += f" {e}{peers.spread_cell(values)}"
    print(line)
    if prefix:
        dbms_load = statistics.median(loads["dbms"])
        print(f"  dbms over duckdb-1: {dbms_load / statistics.median(loads['duckdb-1']):.2f}, "
              f"over duckdb-all: {dbms_load / statistics.median(loads['duckdb-all']):.2f}")
    if scaling:
        # How many times faster all the machine's cores are than each count.
        cores = os.cpu_count()
        print(f"thread scaling: dbms's time with N threads over its time with all "
              f"{cores}, medians")
        print(f"{'operation':<13}" + "".join(f" {f'{t} threads':>11}" for t in scaling))
        for name in names + ["load"]:
            every = statistics.median(r[name][0] for r in runs["dbms"])
            line = f"{name:<13}"
            for threads in scaling:
                line += f" {statistics.median(r[name][0] for r in runs[f'dbms-{threads}']) / every:>11.2f}"
            print(line)
        if args.bandwidth:
            print_bandwidth(args.bandwidth, scaling, cores)
    if args.memory:
        print_memory(args.bench, data, tables, prefix)
    return 1 if disagree else 0


def print_bandwidth(program, scaling, cores):
    """The scaling table's rows for memory: the bandwidth with all cores over
    that with each count of threads, for reading and for copying 1 GB."""
    out = subprocess.run([program, "1000"] + [str(t) for t in scaling + [cores]],
                         check=True, capture_output=True, text=True).stdout
    speeds = {int(t): (float(read), float(copy))
              for t, read, copy in (line.split() for line in out.splitlines())}
    for k, name in ((0, "memory read"), (1, "memory copy")):
        line = f"{name:<13}"
        for threads in scaling:
            line += f" {speeds[cores][k] / speeds[threads][k]:>11.2f}"
        print(line + f"   ({speeds[cores][k]:.1f} GB/s on {cores} threads)")


def print_memory(bench, data, tables, prefix):
    """The peak memory of a fresh process that loads the six tables and then
    runs one operation (or none: "load"), for dbms with all threads and for
    DuckDB with all, doing the same work; each run once, in turn."""
    env = dict(os.environ)
    env.pop("DBMS_THREADS", None)
    print("peak memory, MB: a fresh process loading every table, then the operation alone")
    print(f"{'operation':<13} {'dbms':>9} {'duckdb-all':>11} {'dbms/duckdb':>12}")
    for name, sql in [("load", None)] + QUERIES:
        mine = peers.peak_megabytes([bench, data, name], env=env)
        line = f"{name:<13} {mine:>9.0f}"
        if prefix:
            theirs = peers.duckdb_peak(prefix, tables, (name, sql) if sql else None)
            line += f" {theirs:>11.0f} {mine / theirs:>12.2f}"
        print(line)


if __name__ == "__main__":
    sys.exit(main())
