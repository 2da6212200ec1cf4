#!/usr/bin/env python3
"""Runs every dbms-algebra session shown in the documentation and compares
it with what the program prints, so that the pages never drift from it.

A session is a fenced block marked ```algebra. Its first line is the
command, "$ dbms-algebra ARGS"; each line that begins with the prompt
("algebra> ", or "...> " while a statement goes on) is typed; every other
line is what the program prints, results and messages in their order.
Piped, the program shows no prompt and the typed text is not echoed, so the
expected output is the block without them. Times in \\explain's ms column
are shown as #.###. Each session runs in a fresh directory holding a copy
of examples/.

Sessions marked ```algebra-server run against a PostgreSQL server:
tests/server/run.py checks them, with --fence algebra-server and libpq's
variables naming its test server.

Usage: check_algebra.py [--fence NAME] DBMS_ALGEBRA FILE...
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
PROMPTS = ("algebra> ", "...> ")


def sessions(path, fence="algebra"):
    text = open(path, encoding="utf-8").read()
    for match in re.finditer(rf"^```{re.escape(fence)}\n(.*?)^```$", text, re.S | re.M):
        yield text.count("\n", 0, match.start()) + 1, match.group(1)


def main():
    arguments = sys.argv[1:]
    fence = "algebra"
    if arguments[0] == "--fence":
        fence = arguments[1]
        arguments = arguments[2:]
    program = os.path.abspath(arguments[0])
    failed = checked = 0
    for path in arguments[1:]:
        for line, block in sessions(path, fence):
            lines = block.split("\n")[:-1]
            command = lines[0]
            assert command.startswith("$ dbms-algebra"), f"{path}:{line}: no command line"
            typed = [l[len(p):] + "\n" for l in lines[1:] for p in PROMPTS if l.startswith(p)]
            expected = "".join(l + "\n" for l in lines[1:] if not l.startswith(PROMPTS))
            work = tempfile.mkdtemp(prefix="dbms-algebra-docs-")
            shutil.copytree(os.path.join(TOP, "examples"), os.path.join(work, "examples"))
            result = subprocess.run([program] + command.split()[2:], cwd=work,
                                    input="".join(typed).encode(), stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
            shutil.rmtree(work)
            actual = re.sub(r"\d+\.\d{3}$", lambda m: "#.###".rjust(len(m.group())),
                            result.stdout.decode(), flags=re.M)
            checked += 1
            if actual != expected:
                failed += 1
                print(f"{path}:{line}: the session differs; the program printed:\n{actual}")
    print(f"{checked} sessions checked, {failed} differ")
    return 1 if failed or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
