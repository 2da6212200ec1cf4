#!/usr/bin/env python3
"""dbms-algebra's output when standard output fails: a full device and a
closed descriptor each end the run with one message on standard error and
status 1; a reader that stops early ends it quietly. The result is taller
than any buffer, so that the failure comes while it prints.

Usage: output.py DBMS_ALGEBRA
"""

import os
import subprocess
import sys
import tempfile


def main():
    program = sys.argv[1]
    failed = 0
    with tempfile.TemporaryDirectory() as directory:
        table = os.path.join(directory, "big.csv")
        with open(table, "w") as f:
            f.write("n\n" + "".join(f"{i}\n" for i in range(200000)))
        cases = [
            ("a full device", "exec >/dev/full", 1,
             "dbms-algebra: cannot write the output: No space left on device\n"),
            ("a closed descriptor", "exec >&-", 1,
             "dbms-algebra: cannot write the output: Bad file descriptor\n"),
        ]
        for name, redirect, status, message in cases:
            run = subprocess.run(
                ["sh", "-c", f'{redirect}; echo "big;" | "$0" "$1"', program, table],
                capture_output=True, text=True)
            if run.returncode != status or run.stderr != message:
                print(f"{name}: status {run.returncode}, stderr {run.stderr!r}; "
                      f"expected {status}, {message!r}")
                failed += 1
        # A reader that takes one line and goes: no message.
        run = subprocess.run(["sh", "-c", 'echo "big;" | "$0" "$1" | head -n 1', program,
                              table], capture_output=True, text=True)
        if run.stderr != "" or run.stdout != "   n\n":
            print(f"a reader that stops early: stdout {run.stdout!r}, stderr {run.stderr!r}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
