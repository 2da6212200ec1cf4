#!/usr/bin/env python3
"""The engine benchmark: DBEngine's operations on relations of up to a
million rows, each timed as the first call in a fresh process with the
inputs kept by the caller (as `engine.setUnion(a, b)` with a and b used
again later, so that the by-value interface copies them), beside the
first call with the inputs moved in and the steady state of repeated
calls (bench/engine_first.cpp), next to sqlite3 and DuckDB (one thread
and all threads) asking the same question of the same rows in the same
run (bench/peers.py). Every result is built, and every engine must give
the same row counts. Each engine's run starts after a pause (--pause,
3 s), and the table is followed by the share of the CPU time each engine
wanted that the host of a virtual machine took (steal).

The operations, with the SQL the peers run:
  selection     city = 'city 7' of a
  projection    city, id of a, every row kept
  setUnion      a, then b's rows that a and earlier rows of b lack
  setDiff       a's rows that b lacks, then b's that a lacks, duplicates kept
  crossProduct  c (N / 10 rows) by d (10 rows)

It prints medians, spreads, ratios and the log-log slope of the first-call
time from the smallest N to the largest; it never fails on a slow machine,
only when a program fails or the engines disagree.

Usage: engine.py --runner ENGINE_FIRST [--sizes 10000,100000,1000000]
                 [--repeats R] [--work DIR] [--no-duckdb] [--pause S]
"""

import argparse
import math
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402

COLUMNS = [("id", "INTEGER"), ("name", "TEXT"), ("city", "TEXT")]
# Rows of a side that the other lacks, its duplicates kept.
ONLY = "SELECT * FROM {0} WHERE (id, name, city) IN (SELECT * FROM {0} EXCEPT SELECT * FROM {1})"
QUERIES = [
    ("selection", "SELECT * FROM a WHERE city = 'city 7'"),
    ("projection", "SELECT city, id FROM a"),
    ("setUnion", "SELECT * FROM a UNION ALL SELECT * FROM (SELECT * FROM b EXCEPT "
                 "SELECT * FROM a)"),
    ("setDiff", ONLY.format("a", "b") + " UNION ALL " + ONLY.format("b", "a")),
    ("crossProduct", "SELECT c.id, c.name, c.city, d.id AS id2, d.name AS name2, "
                     "d.city AS city2 FROM c CROSS JOIN d"),
]
STEADY_CALLS = 5


def runner_time(runner, mode, rows, operation):
    argv = [runner, mode, str(rows), operation] + ([str(STEADY_CALLS)] if mode == "steady" else [])
    name, ms, count = subprocess.run(argv, capture_output=True, text=True,
                                     check=True).stdout.split()
    return float(ms), int(count)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--work", default="build/bench-engine")
    parser.add_argument("--no-duckdb", action="store_true")
    parser.add_argument("--pause", type=float, default=3.0,
                        help="seconds to wait before each engine's run (0 for none)")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    large = max(sizes)
    data = os.path.join(os.path.abspath(args.work), str(large))
    os.makedirs(data, exist_ok=True)
    subprocess.run([args.runner, "write", str(large), data], check=True)
    tables = {name: (os.path.join(data, name + ".csv"), COLUMNS) for name in "abcd"}
    names = [n for n, _ in QUERIES]

    engines = {}
    for n in sizes:
        engines[f"first {n}"] = lambda n=n: {op: runner_time(args.runner, "first", n, op)
                                             for op in names}
    engines["moved"] = lambda: {op: runner_time(args.runner, "moved", large, op)
                                for op in names}
    engines["steady"] = lambda: {op: runner_time(args.runner, "steady", large, op)
                                 for op in names}
    prefix = peers.add_peers(engines, tables, QUERIES, args.work, args.no_duckdb)
    runs, stolen = peers.run_interleaved(engines, args.repeats, args.pause)

    def median(engine, op):
        return statistics.median(r[op][0] for r in runs[engine])

    first = f"first {large}"
    shown = [first, "moved", "steady"] + [e for e in ("sqlite3", "duckdb-1", "duckdb-all")
                                          if e in engines]
    print(f"Engine benchmark: {large:,} rows (crossProduct {large // 10:,} x 10); "
          f"{args.repeats} repeats, median ms (spread); dbms 'first' is the first call "
          f"in a fresh process with inputs the caller keeps,\n'moved' the same with the "
          f"inputs moved in, 'steady' the median of {STEADY_CALLS} calls after one more")
    header = f"{'operation':<13} {'rows':>8}" + "".join(f" {e:>22}" for e in shown)
    if prefix:
        header += f" {'/duckdb-all':>11}"
    header += f" {'sqlite3/':>9}  target"
    print(header)
    disagree = False
    for op in names:
        disagree = not peers.counts_agree(runs, shown, op) or disagree
        line = f"{op:<13} {runs[first][0][op][1]:>8}"
        for e in shown:
            line += peers.spread_cell([r[op][0] for r in runs[e]])
        met = True
        if prefix:
            ratio = median(first, op) / median("duckdb-all", op)
            line += f" {ratio:>11.2f}"
            met = ratio < 1
        line += f" {median('sqlite3', op) / median(first, op):>8.1f}x  {'met' if met else 'missed'}"
        print(line)
    print("('/duckdb-all' is the first call's time over DuckDB's with all threads; the target "
          "is below 1. 'sqlite3/' is how many times faster than sqlite3)")
    peers.print_stolen(stolen)
    if len(sizes) > 1:
        small = min(sizes)
        print(f"\nFirst call, median ms by N, and the log-log slope from N={small:,} "
              f"to N={large:,} (1.0 is linear)")
        print(f"{'operation':<13}" + "".join(f" {n:>10}" for n in sizes) + f" {'slope':>7}")
        for op in names:
            a, b = median(f"first {small}", op), median(first, op)
            slope = math.log(b / a) / math.log(large / small) if a > 0 and b > 0 else float("nan")
            print(f"{op:<13}" + "".join(f" {median(f'first {n}', op):>10.2f}" for n in sizes)
                  + f" {slope:>7.3f}")
    return 1 if disagree else 0


if __name__ == "__main__":
    sys.exit(main())
