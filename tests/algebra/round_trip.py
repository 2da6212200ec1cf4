#!/usr/bin/env python3
"""The \\save round trip: dbms-algebra loads a save file and a CSV file,
stores a result and saves every table; dbms then replays the file without
one message, holds the same cells, and dbms-algebra reads the file back to
the same tables.

Usage: round_trip.py DBMS DBMS_ALGEBRA REPOSITORY
"""

import os
import shutil
import subprocess
import sys
import tempfile

ECHO = "\nPassing the following arguments to dbEngine: \nCommand: {}\n"
PROMPT = "Enter DBMS Commands: "

# Cells without blanks: dbms splits its lines at them, and \\save refuses
# them. Quotes, commas, parentheses and bytes above 127 all survive.
CSV = ('id,word,note\n'
       '1,"say""hi""",(x)\n'
       '2,"a,b",é\n'
       '-3,",",""\n'
       '4,"x""",)\n')
ROWS = [("1", 'say"hi"', "(x)"), ("2", "a,b", "é"), ("-3", ",", ""), ("4", 'x"', ")")]


def run(argv, stdin, cwd):
    result = subprocess.run(argv, input=stdin.encode(), cwd=cwd, capture_output=True)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def check(condition, what):
    if not condition:
        print(what)
        sys.exit(1)


def display(name, columns):
    """How dbms shows a table: each column down, under its name and type."""
    text = "--------------------------\n" + name + "\n"
    for column_name, type_text, cells in columns:
        text += "-------------\n" + column_name + "\n" + type_text + "\n\n"
        text += "".join(cell + "\n" for cell in cells) + "-------------\n"
    return text + "--------------------------\n"


def main():
    dbms, algebra, repository = (os.path.abspath(p) for p in sys.argv[1:4])
    work = tempfile.mkdtemp(prefix="dbms-round-trip-")
    shutil.copyfile(os.path.join(repository, "examples", "library.txt"),
                    os.path.join(work, "library.txt"))
    with open(os.path.join(work, "q.csv"), "w") as f:
        f.write(CSV)
    listing = "\\list; books; members; loans; q; picked;\n"
    status, first, err = run([algebra, "library.txt", "q.csv"],
                             "picked := \\project_{word, id} \\select_{id > 0} q;\n"
                             + listing + "\\save rt;\n", work)
    check((status, err) == (0, ""), f"the first session failed: {status} {err}")
    saved = open(os.path.join(work, "rt.txt")).read()

    # dbms replays every line without a message of its own.
    lines = saved.splitlines()
    expected = "".join(ECHO.format(line.split()[0]) for line in lines)
    status, out, err = run([dbms], "OPEN rt ;\nSHOW q ;\nSHOW picked ;\nSAVE again ;\n", work)
    check(status == 0 and err == "", f"dbms ended with {status}: {err}")
    startup_end = out.index(PROMPT) + len(PROMPT)
    replay = out[startup_end:]
    check(replay.startswith(ECHO.format("OPEN") + expected + PROMPT),
          "dbms printed more than the echoes while it replayed rt.txt:\n" + replay[:2000])
    q = display("q", [("id", "INTEGER", [r[0] for r in ROWS]),
                      ("word", "VARCHAR(7)", [r[1] for r in ROWS]),
                      ("note", "VARCHAR(3)", [r[2] for r in ROWS])])
    picked = display("picked", [("word", "VARCHAR(7)", [ROWS[0][1], ROWS[1][1], ROWS[3][1]]),
                                ("id", "INTEGER", [ROWS[0][0], ROWS[1][0], ROWS[3][0]])])
    check(ECHO.format("SHOW") + q + PROMPT + ECHO.format("SHOW") + picked in replay,
          "dbms does not show the saved tables' cells:\n" + replay[-3000:])
    check(open(os.path.join(work, "again.txt")).read() == saved,
          "dbms's own SAVE after the replay differs from rt.txt")

    # dbms-algebra reads the file back to the same tables: the same cells,
    # and text columns of the type the file declares for them.
    status, second, err = run([algebra, "rt.txt"], listing + "\\save rt2;\n", work)
    check((status, err) == (0, ""), f"reloading rt.txt failed: {status} {err}")
    after_list = lambda text: text[text.index("(5 rows)\n\n"):]
    check(after_list(second) == after_list(first),
          "the reloaded tables differ:\n" + first + "\n---\n" + second)
    check("| id INTEGER, word VARCHAR(7), note VARCHAR(3) " in second,
          "the reloaded q has other types:\n" + second)
    check(open(os.path.join(work, "rt2.txt")).read() == saved,
          "saving the reloaded tables again gives another file")
    shutil.rmtree(work)
    print("round trip: dbms replays the saved tables, and dbms-algebra reloads them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
