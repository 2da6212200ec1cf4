#!/usr/bin/env python3
"""Replay benchmark: how fast dbms takes in a script of N INSERT lines, next
to sqlite3 on the same data and to a floor program that does the least the
job needs, and how long SAVE of it takes next to a plain durable write of
as many bytes, which is what this disk allows. Runs every measurement
interleaved and repeated, and prints medians, spreads, ratios and the
log-log slope of time against N.

It prints figures and never fails on a slow machine; it exits non-zero only
when a program it runs fails.
"""

import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import time


def run(argv, stdin_path, cwd):
    """Runs argv with stdin from a file and stdout to /dev/null; returns
    (wall seconds, peak resident KiB)."""
    with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen(argv, stdin=stdin, stdout=null, cwd=cwd)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{' '.join(argv)} < {stdin_path} failed: {process.returncode}")
    return wall, usage.ru_maxrss


# SAVE and SHOW are measured as the time a run with them takes beyond the
# plain replay; repeating them makes that difference stand out of the noise.
EXTRA_TIMES = {"SAVE": 5, "SHOW": 20}


def plain_save(folder, size):
    """What a durable save of size bytes costs on this disk done the plain
    way, with nothing to gather: one 8 MiB buffer written over and over into
    a new file, fsynced, renamed over the last one and the folder fsynced;
    seconds per save, the mean of as many saves as the SAVE run makes."""
    chunk = b"x" * (8 << 20)
    path, temp = os.path.join(folder, "plain.save"), os.path.join(folder, "plain.tmp")
    start = time.perf_counter()
    for _ in range(EXTRA_TIMES["SAVE"]):
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        left = size
        while left > 0:
            left -= os.write(fd, chunk[:left] if left < len(chunk) else chunk)
        os.fsync(fd)
        os.close(fd)
        os.rename(temp, path)
        dir_fd = os.open(folder, os.O_RDONLY)
        os.fsync(dir_fd)
        os.close(dir_fd)
    return (time.perf_counter() - start) / EXTRA_TIMES["SAVE"]


def prepare(make_script, n, seed, root):
    folder = os.path.join(root, str(n))
    os.makedirs(folder, exist_ok=True)
    stamp = os.path.join(folder, "seed")
    if not (os.path.exists(stamp) and open(stamp).read() == str(seed)):
        subprocess.run([make_script, str(n), str(seed), folder], check=True)
        open(stamp, "w").write(str(seed))
    script = os.path.join(folder, "script.txt")
    # Copied in pieces: a child's peak memory as the kernel reports it
    # includes this process's own at the fork, so keep that small.
    for name, tail in (("SAVE", b"SAVE saved ;\n"), ("SHOW", b"SHOW Bench ;\n")):
        with open(script, "rb") as source, \
                open(os.path.join(folder, name.lower() + ".in"), "wb") as f:
            shutil.copyfileobj(source, f)
            f.write(tail * EXTRA_TIMES[name])
    with open(os.path.join(folder, "open.in"), "wb") as f:
        f.write(b"OPEN script ;\n")
    return folder, os.path.getsize(script), n + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dbms", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--make-script", required=True)
    parser.add_argument("--sqlite3", default="sqlite3")
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--work", default="build/bench-replay")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    dbms = os.path.abspath(args.dbms)
    floor = os.path.abspath(args.floor)

    prepared = {n: prepare(os.path.abspath(args.make_script), n, args.seed, args.work)
                for n in sizes}
    # name -> (argv, stdin file name)
    cases = {
        "dbms stdin": ([dbms], "script.txt"),
        "dbms OPEN": ([dbms], "open.in"),
        "dbms +SAVE": ([dbms], "save.in"),
        "dbms +SHOW": ([dbms], "show.in"),
        "floor": ([floor], "script.txt"),
        "sqlite3": ([args.sqlite3, ":memory:"], "plain.sql"),
        "sqlite3 txn": ([args.sqlite3, ":memory:"], "transaction.sql"),
    }
    walls = {(n, c): [] for n in sizes for c in list(cases) + ["plain save"]}
    peaks = {(n, c): 0 for n in sizes for c in cases}
    for repeat in range(args.repeats):
        for n in sizes:
            folder = prepared[n][0]
            for name, (argv, stdin) in cases.items():
                wall, peak = run(argv, os.path.join(folder, stdin), folder)
                walls[n, name].append(wall)
                peaks[n, name] = max(peaks[n, name], peak)
            walls[n, "plain save"].append(plain_save(folder, prepared[n][1]))
        print(f"round {repeat + 1} of {args.repeats} done", file=sys.stderr)

    med = {key: statistics.median(v) for key, v in walls.items()}
    # SAVE and SHOW alone: the run with them less the plain replay.
    for n in sizes:
        for name in ("SAVE", "SHOW"):
            extra = [(w - s) / EXTRA_TIMES[name]
                     for w, s in zip(walls[n, "dbms +" + name], walls[n, "dbms stdin"])]
            walls[n, name] = extra
            med[n, name] = statistics.median(extra)

    print(f"\nReplay of N INSERT lines (seed {args.seed}, {args.repeats} interleaved runs; "
          "median wall time, spread min..max;\n"
          f"SAVE and SHOW: one command's share of a run with {EXTRA_TIMES['SAVE']} SAVEs "
          f"or {EXTRA_TIMES['SHOW']} SHOWs;\nplain save: as many bytes as SAVE writes, "
          "written, fsynced and renamed the plain way)")
    print(f"{'N':>9} {'program':<12} {'median s':>9} {'spread s':>17} {'lines/s':>11} {'peak MiB':>9}")
    for n in sizes:
        lines = prepared[n][2]
        for name in list(cases) + ["SAVE", "plain save", "SHOW"]:
            values = walls[n, name]
            spread = f"{min(values):.3f}..{max(values):.3f}"
            rate = f"{lines / med[n, name]:,.0f}" if med[n, name] > 0 else "-"
            peak = f"{peaks[n, name] / 1024:.1f}" if name in cases else ""
            print(f"{n:>9} {name:<12} {med[n, name]:>9.3f} {spread:>17} {rate:>11} {peak:>9}")

    print("\nRatios (median wall time)")
    print(f"{'N':>9} {'dbms/floor':>11} {'dbms/sqlite3 txn':>17} {'OPEN/stdin':>11} "
          f"{'SAVE/plain':>10} {'peak/script':>12} {'script MiB':>11}")
    for n in sizes:
        size = prepared[n][1]
        print(f"{n:>9} {med[n, 'dbms stdin'] / med[n, 'floor']:>11.2f} "
              f"{med[n, 'dbms stdin'] / med[n, 'sqlite3 txn']:>17.2f} "
              f"{med[n, 'dbms OPEN'] / med[n, 'dbms stdin']:>11.2f} "
              f"{med[n, 'SAVE'] / med[n, 'plain save']:>10.2f} "
              f"{peaks[n, 'dbms stdin'] * 1024 / size:>12.2f} {size / 2**20:>11.1f}")

    if len(sizes) > 1:
        small, large = min(sizes), max(sizes)
        print(f"\nLog-log slope of median time from N={small} to N={large} (1.0 is linear)")
        for name in ("dbms stdin", "dbms OPEN", "SAVE", "SHOW"):
            a, b = med[small, name], med[large, name]
            slope = math.log(b / a) / math.log(large / small) if a > 0 and b > 0 else float("nan")
            print(f"  {name:<12} {slope:.3f}")


if __name__ == "__main__":
    main()
