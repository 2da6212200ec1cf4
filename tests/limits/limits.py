#!/usr/bin/env python3
"""Limits that hold for any input. Each case feeds the real dbms binary an
extreme input and checks that it ends as it should, prints exactly what it
should, writes what it should, and takes memory in proportion to the input.

Usage: limits.py DBMS CASE [--check-memory]   (CASE "list" lists them)
"""

import atexit
import hashlib
import os
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STARTUP = open(os.path.join(HERE, "..", "transcripts", "startup.txt"), "rb").read()
PROMPT = b"Enter DBMS Commands: "
FAIL = b"FAILURE TO FIND: could not locate a Relation with this name."
MIB = 1 << 20


def echo(keyword):
    return b"\nPassing the following arguments to dbEngine: \nCommand: " + keyword + b"\n"


def column(name, type_text, cells):
    return (b"-------------\n" + name + b"\n" + type_text + b"\n\n" +
            b"".join(c + b"\n" for c in cells) + b"-------------\n")


def relation(name, columns):
    return b"--------------------------\n" + name + b"\n" + b"".join(columns) + \
        b"--------------------------\n"


FOOD = relation(b"Food", [
    column(b"Breakfast", b"VARCHAR(20)", [b"Pancakes", b"Waffles", b"Biscuits"]),
    column(b"Lunch", b"VARCHAR(20)", [b"Turkey Sandwich", b"Caesar Salad", b"Pizza"]),
    column(b"Dinner", b"VARCHAR(20)", [b"Steak", b"Shrimp", b"Ribs"])])


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block)
    return h.hexdigest()


def run(dbms, script_path, cwd, as_nobody=False, timeout=None):
    """Runs dbms on a script file; returns (status, stdout path, stderr bytes,
    peak resident bytes)."""
    out_path = os.path.join(cwd, "..", "stdout")
    argv = [dbms]
    if as_nobody:
        argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", dbms]
    with open(script_path, "rb") as stdin, open(out_path, "wb") as stdout:
        process = subprocess.Popen(argv, stdin=stdin, stdout=stdout,
                                   stderr=subprocess.PIPE, cwd=cwd)
        try:
            _, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            raise Failure(f"still running after {timeout} s")
    # The peak of the largest child so far: cases run one child that matters.
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
    return process.returncode, out_path, stderr, peak


class Case:
    """A scratch directory with a working directory inside, and the files
    of one case."""

    def __init__(self, dbms):
        self.dbms = dbms
        self.root = tempfile.mkdtemp(prefix="dbms-limits-")
        # Gone when the case ends, passed or not: a case writes hundreds
        # of megabytes.
        atexit.register(shutil.rmtree, self.root, True)
        self.dir = os.path.join(self.root, "dir")
        os.mkdir(self.dir)
        os.chmod(self.root, 0o777)
        os.chmod(self.dir, 0o777)

    def path(self, name):
        return os.path.join(self.dir, name)

    def script(self, parts, name="script.in"):
        """Writes the parts (bytes, or callables writing into the file)."""
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            for part in parts:
                part(f) if callable(part) else f.write(part)
        return path

    def expect_output(self, out_path, parts):
        expected = self.script([STARTUP] + parts, "expected")
        check(os.path.getsize(expected) == os.path.getsize(out_path) and
              digest(expected) == digest(out_path),
              f"standard output differs from the expected {os.path.getsize(expected)} bytes "
              f"(got {os.path.getsize(out_path)})")

    def run(self, parts, status=0, output=None, as_nobody=False, timeout=None):
        status_got, out, stderr, peak = run(self.dbms, self.script(parts), self.dir, as_nobody,
                                            timeout)
        check(status_got == status, f"exit status {status_got}, expected {status}")
        check(stderr == b"", f"standard error: {stderr[:200]!r}")
        if output is not None:
            self.expect_output(out, output)
        return peak


def repeated(piece, times):
    """A part that writes piece times over, a mebibyte at a time."""
    def write(f):
        per = max(1, MIB // len(piece))
        left = times
        while left > 0:
            n = min(per, left)
            f.write(piece * n)
            left -= n
    return write


# Each case returns (peak bytes, input bytes, allowed ratio) for the memory
# check, or (0, 0, 0) when memory is not its point.

def case_line_of_64_mib(dbms):
    """One INSERT line of 64 MiB, saved and replayed."""
    c = Case(dbms)
    create = b"CREATE TABLE t ( v VARCHAR(10) ) ;"
    size = 64 * MIB
    value = repeated(b"x", size - 40)
    insert = [b'INSERT INTO t VALUES FROM ( "', value, b'" ) ;']
    peak = c.run([create, b"\n"] + insert + [b"\nSAVE big ;\n"], output=[
        PROMPT, echo(b"CREATE"), PROMPT, echo(b"INSERT"), PROMPT, echo(b"SAVE"), PROMPT])
    saved = c.script([create, b"\n"] + insert + [b"\n"], "saved")
    check(digest(saved) == digest(c.path("big.txt")), "big.txt is not the two lines")
    # The replay stores the same 64 MiB cell again.
    cell = [b"SHOW t ;\n"]
    c.run([b"OPEN big ;\n"] + cell, output=[
        PROMPT, echo(b"OPEN"), echo(b"CREATE"), echo(b"INSERT"), PROMPT, echo(b"SHOW"),
        b"--------------------------\nt\n-------------\nv\nVARCHAR(10)\n\n", value,
        b"\n-------------\n--------------------------\n", PROMPT])
    return peak, size, 8


def case_million_tokens(dbms):
    """Lines of a million tokens: 500,000 columns, a row for them, a SHOW."""
    c = Case(dbms)
    n = 500000
    parts = [b"CREATE TABLE wide ( ", repeated(b"c INTEGER ", n), b") ;\n",
             b"INSERT INTO wide VALUES FROM ( ", repeated(b"7 , ", n), b") ;\n",
             b"SHOW ", repeated(b"x ", 2 * n), b";\n",
             b"SHOW wide ;\n"]
    cols = repeated(column(b"c", b"INTEGER", [b"7"]), n)
    peak = c.run(parts, output=[
        PROMPT, echo(b"CREATE"), PROMPT, echo(b"INSERT"),
        PROMPT, echo(b"SHOW"), b"Syntax error!\n", FAIL, FOOD,
        PROMPT, echo(b"SHOW"), b"--------------------------\nwide\n", cols,
        b"--------------------------\n", PROMPT])
    # A token of two bytes becomes a string object of 32, and a column an
    # object of about 170: dense tokens cost that much more than their text.
    return peak, os.path.getsize(os.path.join(c.root, "script.in")), 40


def case_non_text_bytes(dbms):
    """NUL and other bytes that are not text, in names, values and lines."""
    c = Case(dbms)
    name = b"t\x00\xff\x01"
    lines = [b"CREATE TABLE " + name + b" ( c\x00 INTEGER , d\x7f VARCHAR(3) ) ;",
             b"INSERT INTO " + name + b' VALUES FROM ( \x00\x80 , "\xfe\x00" ) ;',
             b"\x00\x00\x00",
             b"\x1b[2J ;"]
    table = relation(name, [column(b"c\x00", b"INTEGER", [b"\x00\x80"]),
                            column(b"d\x7f", b"VARCHAR(3)", [b"\xfe\x00"])])
    c.run([b"\n".join(lines), b"\nSHOW " + name + b" ;\nSAVE s ;\n"], output=[
        PROMPT, echo(b"CREATE"), PROMPT, echo(b"INSERT"),
        PROMPT, b"ERROR! missing semicolon \n", PROMPT,
        PROMPT, echo(b"SHOW"), table, PROMPT, echo(b"SAVE"), PROMPT])
    check(open(c.path("s.txt"), "rb").read() == b"\n".join(lines) + b"\n",
          "s.txt does not hold the lines byte for byte")
    c.run([b"OPEN s ;\nSHOW " + name + b" ;\n"], output=[
        PROMPT, echo(b"OPEN"), echo(b"CREATE"), echo(b"INSERT"),
        b"ERROR! missing semicolon \n", PROMPT, echo(b"SHOW"), table, PROMPT])
    return 0, 0, 0


def case_ten_thousand_columns(dbms):
    """A table of 10,000 columns: created, filled, shown, saved, replayed."""
    c = Case(dbms)
    n = 10000
    decl = b" , ".join(b"c%d %s" % (i, b"INTEGER" if i % 2 else b"VARCHAR(5)") for i in range(n))
    values = b" , ".join(b"%d" % i if i % 2 else b'"v%d"' % i for i in range(n))
    create = b"CREATE TABLE w ( " + decl + b" ) PRIMARY KEY ( c0 ) ;"
    insert = b"INSERT INTO w VALUES FROM ( " + values + b" ) ;"
    table = relation(b"w", [column(b"c%d" % i, b"INTEGER" if i % 2 else b"VARCHAR(5)",
                                   [b"%d" % i if i % 2 else b"v%d" % i]) for i in range(n)])
    c.run([create, b"\n", insert, b"\nSAVE s ;\nSHOW w ;\n"], output=[
        PROMPT, echo(b"CREATE"), PROMPT, echo(b"INSERT"), PROMPT, echo(b"SAVE"),
        PROMPT, echo(b"SHOW"), table, PROMPT])
    c.run([b"OPEN s ;\nSHOW w ;\n"], output=[
        PROMPT, echo(b"OPEN"), echo(b"CREATE"), echo(b"INSERT"),
        PROMPT, echo(b"SHOW"), table, PROMPT])
    return 0, 0, 0


def case_names_and_values_of_1_mib(dbms):
    """A table name, a column name and a value of a mebibyte each."""
    c = Case(dbms)
    table, name, value = b"T" * MIB, b"C" * MIB, b"V" * MIB
    c.run([b"CREATE TABLE " + table + b" ( " + name + b" VARCHAR(3) ) ;\n",
           b"INSERT INTO " + table + b' VALUES FROM ( "' + value + b'" ) ;\n',
           b"SHOW " + table + b" ;\n"], output=[
        PROMPT, echo(b"CREATE"), PROMPT, echo(b"INSERT"), PROMPT, echo(b"SHOW"),
        relation(table, [column(name, b"VARCHAR(3)", [value])]), PROMPT])
    return 0, 0, 0


def case_million_lines(dbms):
    """A script of a million lines, then SAVE: the file is the script."""
    c = Case(dbms)
    create = b"CREATE TABLE m ( id INTEGER , name VARCHAR(40) ) ;\n"

    def inserts(f):
        for start in range(0, 1000000 - 1, 10000):
            f.write(b"".join(b'INSERT INTO m VALUES FROM ( %d , "name%d" ) ;\n' % (i, i)
                             for i in range(start, min(start + 10000, 999999))))
    body = c.script([create, inserts], "body")
    peak = c.run([create, inserts, b"SAVE m ;\n"],
                 output=[PROMPT, echo(b"CREATE"),
                         repeated(PROMPT + echo(b"INSERT"), 999999),
                         PROMPT, echo(b"SAVE"), PROMPT])
    check(digest(body) == digest(c.path("m.txt")), "m.txt is not the script")
    return peak, os.path.getsize(body), 2.5


def case_files_that_cannot_be_read_or_written(dbms):
    """OPEN of a file without read access, SAVE into a directory without write
    access (as an unprivileged user when run as root)."""
    c = Case(dbms)
    with open(c.path("noread.txt"), "wb") as f:
        f.write(b"CREATE TABLE x ( ) ;\n")
    os.chmod(c.path("noread.txt"), 0)
    os.mkdir(c.path("locked"))
    os.chmod(c.path("locked"), 0o555)
    nobody = os.geteuid() == 0
    c.run([b"OPEN noread ;\nSAVE locked/s ;\nSHOW x ;\n"], as_nobody=nobody, output=[
        PROMPT, echo(b"OPEN"), b"Failure to open: could not read noread.txt: Permission denied\n",
        PROMPT, echo(b"SAVE"), b"Failure to save: could not write locked/s.txt: Permission denied\n",
        PROMPT, echo(b"SHOW"), FAIL, FOOD, PROMPT])
    check(os.listdir(c.path("locked")) == [], "a file was left in locked/")
    return 0, 0, 0


def run_on(dbms, stdin, cwd, preexec_fn=None, pass_fds=()):
    """Runs dbms on stdin (a descriptor, or None to close it); returns
    (status, stdout, stderr)."""
    process = subprocess.Popen([dbms], stdin=stdin if stdin is not None else subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                               preexec_fn=preexec_fn, pass_fds=pass_fds)
    out, err = process.communicate(timeout=120)
    return process.returncode, out, err


def case_standard_input_that_cannot_be_read(dbms):
    """A directory or a closed descriptor as standard input ends the run as
    the end of input does; a non-blocking pipe that is empty for a while is
    waited for."""
    c = Case(dbms)
    fd = os.open(c.dir, os.O_RDONLY)
    result = run_on(dbms, fd, c.dir)
    os.close(fd)
    check(result == (0, STARTUP + PROMPT, b""), f"a directory as stdin: {result[0]} {result[2]!r}")
    result = run_on(dbms, None, c.dir, preexec_fn=lambda: os.close(0))
    check(result == (0, STARTUP + PROMPT, b""), f"a closed stdin: {result[0]} {result[2]!r}")

    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)

    def writer():
        for line in (b"CREATE TABLE t ( a INTEGER ) ;\n", b"INSERT INTO t VALUES ",
                     b"FROM ( 7 ) ;\n", b"SHOW t ;\n"):
            time.sleep(0.2)
            os.write(write_end, line)
        os.close(write_end)
    thread = threading.Thread(target=writer)
    thread.start()
    result = run_on(dbms, read_end, c.dir)
    thread.join()
    os.close(read_end)
    expected = (STARTUP + PROMPT + echo(b"CREATE") + PROMPT + echo(b"INSERT") + PROMPT +
                echo(b"SHOW") + relation(b"t", [column(b"a", b"INTEGER", [b"7"])]) + PROMPT)
    check(result == (0, expected, b""), f"a non-blocking pipe: {result[0]} {result[2]!r}")
    return 0, 0, 0


def case_line_larger_than_memory(dbms):
    """An endless line (/dev/zero, /dev/full) under a memory limit ends the
    run with one line on stderr and status 1. Only without sanitizers, whose
    own reservations a memory limit would break."""
    c = Case(dbms)
    limit = 512 * MIB

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    for device in ("/dev/zero", "/dev/full"):
        fd = os.open(device, os.O_RDONLY)
        status, out, err = run_on(dbms, fd, c.dir, preexec_fn=limited)
        os.close(fd)
        check((status, err) == (1, b"dbms: out of memory\n"),
              f"{device}: status {status}, stderr {err[:300]!r}")
        check(out == STARTUP + PROMPT, f"{device}: standard output differs")
    return 0, 0, 0


def case_open_of_what_is_not_a_regular_file(dbms):
    """OPEN of a FIFO, a device or a socket fails at once; a link to a
    regular file opens."""
    c = Case(dbms)
    os.mkfifo(c.path("fifo.txt"))
    os.symlink("/dev/null", c.path("device.txt"))
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(c.path("socket.txt"))
    with open(c.path("real.txt"), "wb") as f:
        f.write(b"CREATE TABLE r ( ) ;\n")
    os.symlink("real.txt", c.path("link.txt"))
    lines = [b"OPEN fifo ;\n", b"OPEN device ;\n", b"OPEN socket ;\n", b"OPEN link ;\n",
             b"SHOW r ;\n"]
    # A FIFO without a writer would block an OPEN that waits for one.
    c.run(lines, timeout=60, output=[
        PROMPT, echo(b"OPEN"), b"Failure to open: could not read fifo.txt: not a regular file\n",
        PROMPT, echo(b"OPEN"), b"Failure to open: could not read device.txt: not a regular file\n",
        PROMPT, echo(b"OPEN"), b"Failure to open: could not read socket.txt: No such device or address\n",
        PROMPT, echo(b"OPEN"), echo(b"CREATE"),
        PROMPT, echo(b"SHOW"), relation(b"r", []), PROMPT])
    listener.close()
    return 0, 0, 0


def case_save_keeps_the_files_rules(dbms):
    """As an unprivileged user: a save file that may not be written stays as
    it is, mode included; a writable one in a directory that takes no new
    file is rewritten in place. Names with a NUL name no file."""
    c = Case(dbms)
    with open(c.path("readonly.txt"), "wb") as f:
        f.write(b"old\n")
    os.chmod(c.path("readonly.txt"), 0o444)
    os.mkdir(c.path("locked"))
    with open(c.path("locked/inplace.txt"), "wb") as f:
        f.write(b"old\n")
    os.chmod(c.path("locked/inplace.txt"), 0o666)
    os.chmod(c.path("locked"), 0o555)
    with open(c.path("q.txt"), "wb") as f:
        f.write(b"CREATE TABLE q ( ) ;\n")
    create = b"CREATE TABLE t ( ) ;\n"
    c.run([create, b"SAVE readonly ;\nSAVE locked/inplace ;\nSAVE q\0z ;\nOPEN q\0z ;\n"],
          as_nobody=os.geteuid() == 0, output=[
        PROMPT, echo(b"CREATE"),
        PROMPT, echo(b"SAVE"), b"Failure to save: could not write readonly.txt: Permission denied\n",
        PROMPT, echo(b"SAVE"),
        PROMPT, echo(b"SAVE"), b"Failure to save: could not write q\0z.txt: Invalid argument\n",
        PROMPT, echo(b"OPEN"), b"Failure to open: could not read q\0z.txt: Invalid argument\n", PROMPT])
    check(open(c.path("readonly.txt"), "rb").read() == b"old\n", "readonly.txt changed")
    check(stat.S_IMODE(os.stat(c.path("readonly.txt")).st_mode) == 0o444,
          "readonly.txt lost its mode")
    check(open(c.path("locked/inplace.txt"), "rb").read() == create,
          "locked/inplace.txt does not hold the save")
    check(os.listdir(c.path("locked")) == ["inplace.txt"], "a file was left in locked/")
    check(open(c.path("q.txt"), "rb").read() == b"CREATE TABLE q ( ) ;\n", "q.txt changed")
    check(sorted(os.listdir(c.dir)) == ["locked", "q.txt", "readonly.txt"],
          f"files left: {sorted(os.listdir(c.dir))}")
    return 0, 0, 0


def case_primary_key_of_200000_columns(dbms):
    """A key list as long as the column list is matched in linear time: the
    run must end well within a CPU-time limit that a quadratic match (about
    4 * 10^10 name comparisons) would exceed many times over."""
    c = Case(dbms)
    n = 200000
    names = [b"c%d" % i for i in range(n)]
    create = (b"CREATE TABLE k ( " + b" , ".join(name + b" INTEGER" for name in names) +
              b" ) PRIMARY KEY ( " + b" , ".join(reversed(names[1:])) + b" ) ;\n")

    def limited():
        resource.setrlimit(resource.RLIMIT_CPU, (120, 120))
    fd = os.open(c.script([create, b"INSERT INTO k VALUES FROM ( 1 ) ;\n"]), os.O_RDONLY)
    status, out, err = run_on(dbms, fd, c.dir, preexec_fn=limited)
    os.close(fd)
    # One value for 200,000 columns: the too-few message lists every type,
    # the first column's "INTEGER" and then each key column's.
    check(status == 1, f"status {status}, stderr {err[:200]!r}")
    check(out.endswith(b"Too few values trying to be inserted. Insert 200000 values."
                       b"The values should be: " + b"INTEGER\n" * n), "the INSERT was not refused")
    return 0, 0, 0


def case_open_file_that_opens_itself_twice(dbms):
    """A file of two lines "OPEN twice ;", opened twice at the console: each
    OPEN replays the file, whose lines open it again, until 16 files are open
    at once or one typed OPEN has opened 1,000; every OPEN beyond a bound
    says so and runs nothing. The output is computed from those rules."""
    c = Case(dbms)
    with open(c.path("twice.txt"), "wb") as f:
        f.write(b"OPEN twice ;\nOPEN twice ;\n")
    out = []

    def typed_open():
        opened = [0]

        def open_at(depth):  # depth: how many replays run around this OPEN
            out.append(echo(b"OPEN"))
            if depth >= 16 or opened[0] >= 1000:
                out.append(b"Failure to open: too many nested files.\n")
                return
            opened[0] += 1
            for _ in range(2):
                open_at(depth + 1)
        open_at(0)
    out.append(PROMPT)
    typed_open()
    out.append(PROMPT)
    typed_open()
    out.append(PROMPT)
    c.run([b"OPEN twice ;\nOPEN twice ;\n"], output=out)
    return 0, 0, 0


def case_interrupt_with_piped_input(dbms):
    """With piped input, SIGINT ends the process as it ends other tools:
    only the line editor at a terminal takes Ctrl-C for itself."""
    c = Case(dbms)
    process = subprocess.Popen([dbms], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, cwd=c.dir)
    # The prompt shows once the program waits for its first line.
    shown = b""
    while not shown.endswith(PROMPT):
        chunk = process.stdout.read1(65536)
        check(chunk != b"", "the program ended before its prompt")
        shown += chunk
    process.send_signal(signal.SIGINT)
    check(process.wait(timeout=60) == -signal.SIGINT,
          f"status {process.returncode} after SIGINT")
    process.stdin.close()
    process.stdout.close()
    process.stderr.close()
    return 0, 0, 0


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}
# Cases that a sanitizer's address space reservations would break.
PLAIN_ONLY = {"line_larger_than_memory"}


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "list":
        plain = "--plain" in sys.argv[2:]
        print("\n".join(name for name in CASES if plain or name not in PLAIN_ONLY))
        return 0
    dbms, name = os.path.abspath(sys.argv[1]), sys.argv[2]
    check_memory = "--check-memory" in sys.argv[3:]
    try:
        peak, size, allowed = CASES[name](dbms)
    except Failure as failure:
        print(f"{name}: {failure}")
        return 1
    if size:
        print(f"{name}: peak memory {peak / MIB:.1f} MiB for {size / MIB:.1f} MiB of input "
              f"({peak / size:.2f} times)")
        # Bounds for a plain build; sanitizers multiply memory.
        if check_memory and peak > allowed * size + 16 * MIB:
            print(f"{name}: memory is out of proportion to the input")
            return 1
    print(f"{name}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
