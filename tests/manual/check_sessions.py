#!/usr/bin/env python3
"""Runs every console session shown in the documentation and compares it with
what dbms prints, so that the manual and the README never drift from the
program.

A session is a fenced block marked ```console. It shows a terminal after the
start-up demonstration: each line that begins with the prompt and goes on is
a typed command; every other line is output. Piped, the typed text and its
newline are not echoed, so the expected output is the block without them.
Each session runs in a fresh directory holding a copy of examples/.

Usage: check_sessions.py DBMS FILE...
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

PROMPT = "Enter DBMS Commands: "
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
STARTUP = open(os.path.join(TOP, "tests", "transcripts", "startup.txt"), "rb").read()


def sessions(path):
    text = open(path, encoding="utf-8").read()
    for match in re.finditer(r"^```console\n(.*?)^```$", text, re.S | re.M):
        line = text.count("\n", 0, match.start()) + 1
        yield line, match.group(1)


def split(block):
    """The typed lines and the expected output of a session block."""
    lines = block.split("\n")[:-1]  # the block ends with a newline
    typed, output = [], []
    for i, line in enumerate(lines):
        last = i == len(lines) - 1
        if line.startswith(PROMPT) and len(line) > len(PROMPT):
            typed.append(line[len(PROMPT):])
            output.append(PROMPT)
        elif last and line == PROMPT:
            output.append(PROMPT)  # the run ends waiting at the prompt
        else:
            output.append(line + "\n")
    return typed, "".join(output)


def main():
    dbms = os.path.abspath(sys.argv[1])
    failures = checked = 0
    for path in sys.argv[2:]:
        for line, block in sessions(path):
            typed, expected = split(block)
            work = tempfile.mkdtemp(prefix="dbms-manual-")
            shutil.copytree(os.path.join(TOP, "examples"), os.path.join(work, "examples"))
            result = subprocess.run([dbms], input="".join(t + "\n" for t in typed).encode(),
                                    cwd=work, capture_output=True)
            shutil.rmtree(work)
            checked += 1
            actual = result.stdout
            if not actual.startswith(STARTUP) or actual[len(STARTUP):] != expected.encode():
                failures += 1
                print(f"{os.path.relpath(path, TOP)}:{line}: the session differs; dbms printed:")
                print(actual[len(STARTUP):].decode(errors="replace"))
    print(f"{checked} sessions checked, {failures} differ")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
