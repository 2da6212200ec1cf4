#!/usr/bin/env python3
"""The tests of dbms-algebra on a PostgreSQL server: starts a server of its
own (tests/server/postgres.py), then runs against it

- the sessions of tests/server/sessions/*.test (as tests/algebra/run.py
  reads them), over the tables of fixture.sql in the database "test";
- the guide's ```algebra-server sessions, over the beers example in the
  database "beers";
- the unit tests of server_tests (the differential test among them);
- the server's faults: a refused connection, a wrong password, a
  statement timeout, and a server stopped in the middle of a query, each
  one clear message after which the session goes on where it can.

and, at a real terminal (tmux), the password asked for when libpq finds
none, and Ctrl-C cancelling a query on the server while the session goes
on.

Usage: run.py DBMS_ALGEBRA SERVER_TESTS REPOSITORY SCRATCH [HAVE_EDITLINE]
"""

import csv
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from postgres import PASSWORD, PASSWORD_ROLE, Server  # noqa: E402

BEERS = {
    "Bar": "name text, address text",
    "Beer": "name text, brewer text",
    "Drinker": "name text, address text",
    "Frequents": "drinker text, bar text, times_a_week integer",
    "Likes": "drinker text, beer text",
    "Serves": "bar text, beer text, price numeric(5, 2)",
}


class Checks:
    def __init__(self):
        self.failed = []

    def expect(self, what, holds, detail=""):
        if holds:
            print(f"ok: {what}")
        else:
            print(f"FAILED: {what}\n{detail}")
            self.failed.append(what)


def load_beers(server, repository):
    server.sql("CREATE DATABASE beers")
    for table, columns in BEERS.items():
        path = os.path.join(repository, "examples", "beers", f"{table}.csv")
        with open(path, newline="") as f:
            rows = list(csv.reader(f))[1:]
        values = ", ".join(
            "(" + ", ".join("'" + v.replace("'", "''") + "'" for v in row) + ")"
            for row in rows)
        server.sql(f'CREATE TABLE "{table}" ({columns}); '
                   f'INSERT INTO "{table}" VALUES {values}', database="beers")


def algebra(program, arguments, stdin, env, timeout=60):
    return subprocess.run([program] + arguments, input=stdin, env=env,
                          capture_output=True, text=True, timeout=timeout)


def explain(program, server, checks):
    """\\explain shows the server's plan, whose costs and times are the
    server's own, so only its shape is checked."""
    env = server.environment()
    result = algebra(program, ["--connect", "dbname=test"],
                     "\\explain \\select_{id = 1} emp;\n"
                     "\\explain analyze \\select_{id = 1} emp;\n", env)
    lines = result.stdout.splitlines()
    checks.expect("\\explain shows the server's plan, analyze its run",
                  result.returncode == 0 and lines[0].strip() == "QUERY PLAN" and
                  "emp" in result.stdout and "actual time" in result.stdout and
                  "Execution Time" in result.stdout, result.stdout + result.stderr)


def faults(program, server, checks):
    env = server.environment()
    # A refused connection: no server listens in that folder.
    result = algebra(program, ["--connect", f"host={server.folder}/none dbname=test"],
                     "\\d\n", env)
    checks.expect("a refused connection is one message and status 1",
                  result.returncode == 1 and result.stdout == "" and
                  result.stderr.startswith("dbms-algebra: cannot connect to the server: ")
                  and result.stderr.count("\n") == 1, result.stderr)
    # A wrong password, from libpq's own PGPASSWORD, then the right one.
    wrong = dict(env, PGUSER=PASSWORD_ROLE, PGPASSWORD="wrong horse")
    result = algebra(program, ["--connect", "dbname=test"], "\\d\n", wrong)
    checks.expect("a wrong password is one message and status 1",
                  result.returncode == 1 and result.stderr.count("\n") == 1 and
                  'password authentication failed for user "secret"' in result.stderr,
                  result.stderr)
    right = dict(env, PGUSER=PASSWORD_ROLE, PGPASSWORD=PASSWORD)
    result = algebra(program, ["--connect", "dbname=test"], "\\project_{name} emp;\n",
                     right)
    checks.expect("the right password from PGPASSWORD connects",
                  result.returncode == 0 and " Ann" in result.stdout, result.stderr)
    # A statement timeout ends the statement, not the session.
    result = algebra(program, ["--connect", "dbname=test options='-c statement_timeout=200'"],
                     "\\select_{n > 0} slow;\n\\project_{name} \\select_{id = 1} emp;\n",
                     env)
    checks.expect("a statement timeout is one message, and the session goes on",
                  result.returncode == 1 and
                  result.stderr.startswith(
                      "error: canceling statement due to statement timeout\n") and
                  result.stdout == " name\n------\n Ann\n(1 row)\n\n",
                  result.stdout + result.stderr)
    # The server stops in the middle of a query: that statement fails, the
    # next finds no server, and once it is back the session goes on.
    process = subprocess.Popen([program, "--connect", "dbname=test"], env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    process.stdin.write("\\select_{n > 0} slow;\n")
    process.stdin.flush()
    time.sleep(1.0)
    server.stop()
    time.sleep(0.5)
    process.stdin.write("emp;\n")
    process.stdin.flush()
    time.sleep(1.0)
    server.start()
    process.stdin.write("\\project_{name} \\select_{id = 2} emp;\n")
    out, err = process.communicate(timeout=60)
    lines = err.splitlines()
    checks.expect("a server stopped mid-query: one message a statement, then the "
                  "session goes on",
                  process.returncode == 1 and len(lines) == 6 and
                  lines[0].startswith("error: the connection to the server was lost: ") and
                  lines[3].startswith("error: no connection to the server: ") and
                  out == " name\n------\n Bob\n(1 row)\n\n", out + err)


class Terminal:
    """A program in a tmux session of the test's own."""

    def __init__(self, command):
        # In a short folder of its own: a socket's path has room for about
        # a hundred bytes, which a build folder deep in a tree can pass.
        self.folder = tempfile.mkdtemp(prefix="dbms-tmux-")
        self.socket = os.path.join(self.folder, "socket")
        self.tmux("new-session", "-d", "-s", "t", "-x", "160", "-y", "50", command)

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket] + list(arguments),
                              capture_output=True, text=True).stdout

    def type(self, text, enter=True):
        # tmux reads a ";" that ends an argument as the end of its command.
        if text.endswith(";"):
            text = text[:-1] + "\\;"
        self.tmux("send-keys", "-t", "t", "-l", text)
        if enter:
            self.tmux("send-keys", "-t", "t", "Enter")

    def key(self, name):
        self.tmux("send-keys", "-t", "t", name)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "t", "-S", "-200")

    def wait_for(self, text, seconds=10):
        end = time.time() + seconds
        while time.time() < end:
            if text in self.screen():
                return True
            time.sleep(0.1)
        return False

    def close(self):
        self.tmux("kill-server")
        shutil.rmtree(self.folder, ignore_errors=True)


def at_terminal(program, server, checks):
    env = (f"PGHOST='{server.folder}' PGUSER={PASSWORD_ROLE} PGDATABASE=test "
           f"DBMS_ALGEBRA_HISTORY=")
    terminal = Terminal(f"env -u PGPASSWORD {env} '{program}' --no-pager "
                                f"--connect dbname=test; echo \"EXIT $?\"; sleep 60")
    try:
        asked = terminal.wait_for("Password:")
        terminal.type(PASSWORD)
        connected = terminal.wait_for("algebra>")
        checks.expect("at a terminal, the password is asked for, unechoed",
                      asked and connected and PASSWORD not in terminal.screen(),
                      terminal.screen())
        # The view sleeps 30 seconds: a cancel ends it at once.
        terminal.type("\\select_{n > 0} slow;")
        time.sleep(1.0)
        terminal.key("C-c")
        cancelled = terminal.wait_for("error: interrupted", 10)
        terminal.type("\\project_{name} \\select_{id = 1} emp;")
        went_on = terminal.wait_for("(1 row)")
        terminal.key("C-d")
        ended = terminal.wait_for("EXIT 1")
        checks.expect("Ctrl-C cancels a query on the server, and the session goes on",
                      cancelled and went_on and ended, terminal.screen())
    finally:
        terminal.close()


def main():
    program, unit_tests, repository, scratch = map(os.path.abspath, sys.argv[1:5])
    editline = len(sys.argv) > 5 and sys.argv[5] == "ON"
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    checks = Checks()
    with Server() as server:
        server.sql("CREATE DATABASE test")
        with open(os.path.join(HERE, "fixture.sql")) as f:
            server.sql(f.read(), database="test")
        load_beers(server, repository)
        env = server.environment()
        for session in sorted(glob.glob(os.path.join(HERE, "sessions", "*.test"))):
            name = os.path.splitext(os.path.basename(session))[0]
            result = subprocess.run(
                [sys.executable, os.path.join(repository, "tests", "algebra", "run.py"),
                 program, session, repository, os.path.join(scratch, name)],
                env=env, capture_output=True, text=True)
            checks.expect(f"session {name}", result.returncode == 0,
                          result.stdout + result.stderr)
        result = subprocess.run(
            [sys.executable, os.path.join(repository, "tests", "manual", "check_algebra.py"),
             "--fence", "algebra-server", program,
             os.path.join(repository, "docs", "algebra-console.md")],
            env=server.environment("beers"), capture_output=True, text=True)
        checks.expect("the guide's sessions on the server",
                      result.returncode == 0, result.stdout + result.stderr)
        result = subprocess.run([unit_tests],
                                env=dict(env, DBMS_TEST_CONNINFO=server.conninfo()),
                                capture_output=True, text=True)
        checks.expect("server_tests", result.returncode == 0,
                      result.stdout[-6000:] + result.stderr)
        explain(program, server, checks)
        if editline:
            at_terminal(program, server, checks)
        else:
            print("not run: the terminal checks, since this build has no line editor")
        faults(program, server, checks)
    if checks.failed:
        print(f"{len(checks.failed)} failed: {', '.join(checks.failed)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
