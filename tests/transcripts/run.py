#!/usr/bin/env python3
"""Runs one console case through the real dbms binary and compares what it
did with what the case expects.

A case NAME.test reads as a terminal session after the start-up
demonstration (startup.txt, which every run prints first):

    # a comment: what the next lines show
    Enter DBMS Commands: SHOW Food ;
    (the lines that SHOW prints)
    Enter DBMS Commands: $

- A line holding the prompt is where a line was typed: the text after the
  prompt is the typed line (fed on standard input), and the text before it
  is output that ended without a newline. Piped, the typed text and its
  newline are not echoed, so the expected output is the session without
  them. A last line that is the prompt alone is the prompt at the end of
  the input.
- Every other line is output, its newline included.
- A "$" at the end of a line, after a blank or a tab, marks where the line
  ends, so that trailing blanks are seen and kept; it is not part of it.
- Directives: "@status N" (the exit status, when not 0); "@uses PATH" (a
  file of the repository, laid at that path); "@no-final-newline" (the last
  typed line has no newline); "@unread LINE" (input after the end of the
  run, which the program never reads); "@no-newline" (the output line
  before it has no newline).

NAME.given/ holds files laid in the working directory first; NAME.saved/
the files expected there afterwards (over the given ones). Afterwards the
directory must hold exactly those, and standard error must be empty.

Usage: run.py DBMS CASES NAME SCRATCH [WRAPPER...]
A wrapper (valgrind and its options, say) runs dbms under it.
"""

import difflib
import filecmp
import os
import shutil
import subprocess
import sys

PROMPT = b"Enter DBMS Commands: "


def unmark(line):
    if line.endswith(b"$") and line[:-1].endswith((b" ", b"\t")):
        return line[:-1]
    return line


def parse(path):
    case = {"status": 0, "uses": [], "typed": [], "unread": [], "final_newline": True}
    lines = open(path, "rb").read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    last = max((i for i, l in enumerate(lines) if PROMPT in unmark(l) and not l.startswith(b"#")),
               default=-1)
    out = []
    for i, raw in enumerate(lines):
        if raw.startswith(b"#"):
            continue
        if raw.startswith(b"@status "):
            case["status"] = int(raw.split()[1])
        elif raw.startswith(b"@uses "):
            case["uses"].append(raw.split(b" ", 1)[1].decode())
        elif raw == b"@no-final-newline":
            case["final_newline"] = False
        elif raw.startswith(b"@unread "):
            case["unread"].append(unmark(raw[len(b"@unread "):]))
        elif raw == b"@no-newline":
            assert out and out[-1].endswith(b"\n"), f"{path}: @no-newline after no output"
            out[-1] = out[-1][:-1]
        else:
            line = unmark(raw)
            at = line.find(PROMPT)
            if at < 0:
                out.append(line + b"\n")
                continue
            out.append(line[:at] + PROMPT)
            typed = line[at + len(PROMPT):]
            if i == last and typed == b"":
                continue  # the prompt at the end of the input
            case["typed"].append(typed)
    case["stdout"] = b"".join(out)
    stdin = b"".join(t + b"\n" for t in case["typed"] + case["unread"])
    if not case["final_newline"]:
        stdin = stdin[:-1]
    case["stdin"] = stdin
    return case


def main():
    dbms, cases, name, work = sys.argv[1:5]
    wrapper = sys.argv[5:]
    case = parse(os.path.join(cases, name + ".test"))
    shutil.rmtree(work, ignore_errors=True)
    directory = os.path.join(work, "dir")
    expected_dir = os.path.join(work, "expected-dir")
    os.makedirs(directory)
    os.makedirs(expected_dir)
    for kind, targets in (("given", (directory, expected_dir)), ("saved", (expected_dir,))):
        source = os.path.join(cases, f"{name}.{kind}")
        if os.path.isdir(source):
            for target in targets:
                shutil.copytree(source, target, dirs_exist_ok=True)
    top = os.path.normpath(os.path.join(cases, "..", ".."))
    for used in case["uses"]:
        for target in (directory, expected_dir):
            os.makedirs(os.path.dirname(os.path.join(target, used)), exist_ok=True)
            shutil.copyfile(os.path.join(top, used), os.path.join(target, used))
    result = subprocess.run(wrapper + [os.path.abspath(dbms)], input=case["stdin"],
                            cwd=directory, capture_output=True)
    failed = False
    if result.returncode != case["status"]:
        print(f"exit status: expected {case['status']}, got {result.returncode}")
        failed = True
    expected = open(os.path.join(cases, "startup.txt"), "rb").read() + case["stdout"]
    if result.stdout != expected:
        print("standard output differs:")
        sys.stdout.writelines(difflib.unified_diff(
            expected.decode("utf-8", "replace").splitlines(True),
            result.stdout.decode("utf-8", "replace").splitlines(True), "expected", "actual"))
        failed = True
    if result.stderr:
        print("standard error is not empty:")
        print(result.stderr.decode("utf-8", "replace"))
        failed = True
    comparison = filecmp.dircmp(expected_dir, directory)
    problems = []

    def walk(c, prefix=""):
        problems.extend(f"missing afterwards: {prefix}{n}" for n in c.left_only)
        problems.extend(f"left behind: {prefix}{n}" for n in c.right_only)
        for n in c.common_files:
            if not filecmp.cmp(os.path.join(c.left, n), os.path.join(c.right, n), shallow=False):
                problems.append(f"differs: {prefix}{n}")
        for n, sub in c.subdirs.items():
            walk(sub, prefix + n + "/")
    walk(comparison)
    if problems:
        print("the working directory differs from the given and saved files:")
        print("\n".join(problems))
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
