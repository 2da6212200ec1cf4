#!/usr/bin/env python3
"""Runs one dbms-algebra session and compares everything it did with what
the session file says, statement by statement.

A session file (NAME.test) reads as the session itself:

    # one or more comment lines: what the next case shows
    > a line typed on standard input
    a line the program must print on standard output (blank lines count)
    ! a line it must print on standard error

and, before the first "> " line, these directives:

    @args --csv books.csv    the program's arguments (words split at blanks)
    @uses examples/library.txt
                             a file of the repository, laid at that path
    @file books.csv          a file laid in the working directory: the lines
    ...                      up to "@end", each ended by a newline
    @end
    @file-crlf books.csv     the same, each line ended by "\r\n"
    @file-cr books.csv       the same, each line ended by "\r" alone
    @status 1                the exit status, when it is not 0

and, anywhere, "@saved NAME" ... "@end": a file that the working directory
must hold afterwards, byte for byte. Afterwards the directory must hold
exactly the laid and the saved files. Times in the ms column of \\explain
and those of \\timing change from run to run, so each is read as "#.###"
in both outputs.

Usage: run.py PROGRAM SESSION REPOSITORY SCRATCH
"""

import difflib
import os
import re
import shutil
import subprocess
import sys


def parse(path):
    case = {"args": [], "uses": [], "files": {}, "saved": {}, "status": 0,
            "stdin": [], "stdout": [], "stderr": []}
    lines = open(path, encoding="utf-8").read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("#"):
            continue
        if line.split(" ")[0] in ("@file", "@file-crlf", "@file-cr", "@saved"):
            kind, name = line.split(" ", 1)
            end = {"@file-crlf": "\r\n", "@file-cr": "\r"}.get(kind, "\n")
            body = []
            while lines[i] != "@end":
                body.append(lines[i] + end)
                i += 1
            i += 1
            case["saved" if kind == "@saved" else "files"][name] = "".join(body)
        elif line.startswith("@args"):
            case["args"] = line.split()[1:]
        elif line.startswith("@uses "):
            case["uses"].append(line.split(" ", 1)[1])
        elif line.startswith("@status "):
            case["status"] = int(line.split(" ", 1)[1])
        elif line.startswith("> ") or line == ">":
            case["stdin"].append(line[2:] + "\n")
        elif line.startswith("! ") or line == "!":
            case["stderr"].append(line[2:] + "\n")
        else:
            case["stdout"].append(line + "\n")
    return case


def mask_times(text):
    text = re.sub(r"^Time: \d+\.\d{3} ms$", "Time: #.### ms", text, flags=re.M)
    return re.sub(r"\d+\.\d{3}$", lambda m: "#.###".rjust(len(m.group())), text,
                  flags=re.M)


def differs(what, expected, actual):
    if expected == actual:
        return False
    print(f"{what} differs:")
    sys.stdout.writelines(difflib.unified_diff(
        expected.splitlines(True), actual.splitlines(True), "expected", "actual"))
    return True


def main():
    program, session, repository, work = sys.argv[1:5]
    program = os.path.abspath(program)
    case = parse(session)
    shutil.rmtree(work, ignore_errors=True)
    directory = os.path.join(work, "dir")
    os.makedirs(directory)
    laid = {}
    for used in case["uses"]:
        target = os.path.join(directory, used)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(repository, used), target)
        laid[used] = open(target, "rb").read().decode("utf-8", "replace")
    for name, body in case["files"].items():
        with open(os.path.join(directory, name), "w", encoding="utf-8", newline="") as f:
            f.write(body)
        laid[name] = body
    result = subprocess.run([program] + case["args"], cwd=directory,
                            input="".join(case["stdin"]).encode(),
                            capture_output=True, timeout=120)
    failed = False
    if result.returncode != case["status"]:
        print(f"exit status: expected {case['status']}, got {result.returncode}")
        failed = True
    failed |= differs("standard output", mask_times("".join(case["stdout"])),
                      mask_times(result.stdout.decode("utf-8", "replace")))
    failed |= differs("standard error", "".join(case["stderr"]),
                      result.stderr.decode("utf-8", "replace"))
    expected_files = dict(laid, **case["saved"])
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, directory)] = open(path, "rb").read().decode(
                "utf-8", "replace")
    for name in sorted(set(expected_files) | set(found)):
        if name not in found:
            print(f"missing afterwards: {name}")
            failed = True
        elif name not in expected_files:
            print(f"left behind: {name}")
            failed = True
        else:
            failed |= differs(name, expected_files[name], found[name])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
