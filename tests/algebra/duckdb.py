#!/usr/bin/env python3
"""The SQL that \\sql prints runs unchanged in DuckDB with the engine's rows:
runs the differential test of algebra_tests with DBMS_SQL_CORPUS set, so
that it writes each random query's standard SQL beside the engine's rows,
then asks DuckDB (the npm package @duckdb/node-api, installed into the
build folder as the benchmarks install it) every one of them.

Decimals are compared as numbers rounded to 6 places, since DuckDB's avg
is a floating-point number; a sorted result must come in the same order.

Usage: duckdb.py ALGEBRA_TESTS SCRATCH
"""

import json
import os
import shutil
import subprocess
import sys
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from peers import duckdb_ready  # noqa: E402


def read_corpus(path):
    seeds = []
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line == "@seed":
            seeds.append({"tables": [], "queries": []})
        elif line.startswith("@query "):
            query = {"ordered": line.split()[1] == "ordered", "sql": lines[i]}
            query["kinds"] = lines[i + 1].split(" ", 1)[1]
            i += 2
            rows = []
            while lines[i] != "@end":
                rows.append(lines[i].split("\t"))
                i += 1
            i += 1
            query["rows"] = rows
            seeds[-1]["queries"].append(query)
        elif line:
            seeds[-1]["tables"].append(line)
    return seeds


def normalized(rows, kinds):
    out = [rows[0]]
    for row in rows[1:]:
        cells = []
        for cell, kind in zip(row, kinds):
            cell = "" if cell is None else cell
            if kind == "d" and cell != "":
                cell = "%.6f" % (float(cell) + 0.0)
                if cell == "-0.000000":
                    cell = "0.000000"
            cells.append(cell)
        out.append(cells)
    return out


def main():
    tests, scratch = map(os.path.abspath, sys.argv[1:3])
    os.makedirs(scratch, exist_ok=True)
    corpus = os.path.join(scratch, "corpus.txt")
    result = subprocess.run([tests, "--gtest_filter=AlgebraDifferentialTest.*"],
                            env=dict(os.environ, DBMS_SQL_CORPUS=corpus),
                            capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stdout[-3000:], result.stderr)
        return 1
    prefix = duckdb_ready(os.path.join(scratch, "npm"))
    if prefix is None:
        print("DuckDB is needed: npm must install @duckdb/node-api")
        return 1
    shutil.copyfile(os.path.join(HERE, "duckdb.mjs"), os.path.join(prefix, "ask.mjs"))
    seeds = read_corpus(corpus)
    request = {"seeds": [{"tables": s["tables"], "queries": [q["sql"] for q in s["queries"]]}
                         for s in seeds]}
    answer = subprocess.run(["node", "ask.mjs"], input=json.dumps(request), cwd=prefix,
                            capture_output=True, text=True)
    if answer.returncode != 0:
        print(answer.stderr)
        return 1
    results = iter(json.loads(answer.stdout)["results"])
    checked = differ = 0
    for seed in seeds:
        for query in seed["queries"]:
            got = next(results)
            checked += 1
            if isinstance(got, dict):
                differ += 1
                print(f"DuckDB refused:\n{query['sql']}\n{got['error']}\n")
                continue
            ours = normalized(query["rows"], query["kinds"])
            # The engine's CSV writes an empty text as "", apart from NULL.
            got = [got[0]] + [['""' if cell == "" else cell for cell in row]
                              for row in got[1:]]
            theirs = normalized(got, query["kinds"])
            same = ours[0] == theirs[0] and (
                ours == theirs if query["ordered"]
                else Counter(map(tuple, ours[1:])) == Counter(map(tuple, theirs[1:])))
            if not same:
                differ += 1
                print(f"DuckDB's rows differ:\n{query['sql']}\nengine: {ours}\nDuckDB: {theirs}\n")
    print(f"{checked} queries asked of DuckDB, {differ} differ")
    return 1 if differ or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
