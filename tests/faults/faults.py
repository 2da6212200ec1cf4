#!/usr/bin/env python3
"""Save files survive real faults. Each case makes a SAVE fail or stops it
part way (a file size limit, a full disk, SIGKILL while it writes) and checks
that the save file is then either the old one whole or the new one whole,
that a failed SAVE that could clean up left no temporary file, and that OPEN
of the file replays exactly the commands of one complete SAVE.

Others make each system call on the path of a SAVE, and of dbms-algebra's
\\export, which writes the same way, fail in turn, through the preloaded
library inject.cpp.

Usage: faults.py DBMS INJECT CASE   (CASE "list" lists them; exit 77 means
skipped; INJECT is the built inject library)
"""

import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def script(rows, tag):
    """A CREATE TABLE and rows INSERT lines; tag makes two scripts differ."""
    lines = [b"CREATE TABLE r%s ( id INTEGER , text VARCHAR(60) ) ;" % tag]
    lines += [b'INSERT INTO r%s VALUES FROM ( %d , "%s%d" ) ;' % (tag, i, b"t" * 40, i)
              for i in range(rows)]
    return b"".join(line + b"\n" for line in lines)


def run(dbms, stdin, cwd, limit_file_size=None, env=None):
    def limit():
        if limit_file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
    result = subprocess.run([dbms], input=stdin, cwd=cwd, capture_output=True,
                            preexec_fn=limit, env=env)
    return result.returncode, result.stdout, result.stderr


def only_save_file(directory):
    """The names in the directory other than s.txt: stray temporary files."""
    return sorted(set(os.listdir(directory)) - {"s.txt"})


def replays_to(dbms, directory, records):
    """OPEN s in a fresh run, then SAVE t: t.txt must hold exactly records."""
    status, _, _ = run(dbms, b"OPEN s ;\nSAVE t ;\n", directory)
    check(status == 0, f"replay ended with status {status}")
    with open(os.path.join(directory, "t.txt"), "rb") as f:
        replayed = f.read()
    os.remove(os.path.join(directory, "t.txt"))
    check(replayed == records, "OPEN did not replay the commands of one complete SAVE")


def failed_save_keeps_old_file(dbms, directory, reason, limit_file_size=None):
    old = script(3, b"old")
    with open(os.path.join(directory, "s.txt"), "wb") as f:
        f.write(old)
    status, out, err = run(dbms, script(5000, b"new") + b"SAVE s ;\n", directory,
                           limit_file_size)
    check(status == 0, f"status {status}; stderr {err[:200]!r}")
    check(out.endswith(b"Command: SAVE\nFailure to save: could not write s.txt: " +
                       reason + b"\nEnter DBMS Commands: "),
          f"no failure message saying {reason!r} after the SAVE: {out[-200:]!r}")
    with open(os.path.join(directory, "s.txt"), "rb") as f:
        check(f.read() == old, "the old s.txt was changed")
    check(only_save_file(directory) == [], f"left behind: {only_save_file(directory)}")
    replays_to(dbms, directory, old)


# Each call that a SAVE of an existing s.txt makes, in the order it makes
# them, and the file that must stand afterwards. The check that s.txt may be
# written (open 1) comes first, and its descriptor stays open until the new
# file has replaced the old; its close, the third, comes last, on a thread
# of its own, and a failure of it loses nothing, so it is not in the list.
# Once the rename is done, the new file stands, though it is not yet durable.
SAVE_CALLS = [
    ("open", 1, "old"),      # the check that s.txt may be written
    ("open", 2, "old"),      # the temporary file
    ("write", 1, "old"),
    ("fsync", 1, "old"),
    ("close", 1, "old"),     # the temporary file
    ("rename", 1, "old"),
    ("dirfsync", 1, "new"),
    ("close", 2, "new"),     # the directory, after its fsync
]


def files_after_a_failed_write(directory, what, stands, old, new, inputs):
    """After a write of s.txt that failed and one of u.txt that did not:
    s.txt is the old or the new file whole, as stands says, u.txt the new
    one, and nothing else is left but the inputs. Removes the directory."""
    with open(os.path.join(directory, "s.txt"), "rb") as f:
        saved = f.read()
    check(saved == (old if stands == "old" else new), f"{what}: s.txt is not the {stands} file")
    with open(os.path.join(directory, "u.txt"), "rb") as f:
        check(f.read() == new, f"{what}: the next write did not write u.txt")
    left = sorted(set(os.listdir(directory)) - {"s.txt", "u.txt"} - inputs)
    check(left == [], f"{what}: left behind: {left}")
    shutil.rmtree(directory)


def case_each_call_of_save_fails(dbms, inject):
    """One call at a time fails with EIO: the old or the new file stands
    whole, the failure is printed with the system's words for EIO, no
    temporary file stays, and the next SAVE works."""
    old = script(3, b"old")
    new = script(2000, b"new")
    for call, at, stands in SAVE_CALLS:
        what = f"{call} {at}"
        directory = tempfile.mkdtemp(prefix="dbms-faults-")
        with open(os.path.join(directory, "s.txt"), "wb") as f:
            f.write(old)
        env = dict(os.environ, LD_PRELOAD=inject, DBMS_FAULT=call, DBMS_FAULT_AT=str(at),
                   ASAN_OPTIONS="verify_asan_link_order=0")
        status, out, err = run(dbms, new + b"SAVE s ;\nSAVE u ;\n", directory, env=env)
        check(status == 0, f"{what}: status {status}; stderr {err[:300]!r}")
        check(err == b"", f"{what}: stderr {err[:300]!r}")
        check(out.endswith(b"Command: SAVE\nFailure to save: could not write s.txt: "
                           b"Input/output error\n"
                           b"Enter DBMS Commands: \nPassing the following arguments to "
                           b"dbEngine: \nCommand: SAVE\nEnter DBMS Commands: "),
              f"{what}: the failure was not printed, or the next SAVE failed too")
        files_after_a_failed_write(directory, what, stands, old, new, set())
    return 0


def case_each_call_of_export_fails(dbms, inject):
    """dbms-algebra's \\export writes as SAVE does: one call at a time fails
    with EIO, and the old or the new file stands whole, the failure is
    reported with its reason and the exit status is 1, no temporary file
    stays, and the next export works. The export goes to s.txt, so that the
    same calls count."""
    algebra = os.path.join(os.path.dirname(dbms), "dbms-algebra")
    old = b"an old file\n"
    new = b"n,w\n" + b"".join(b"%d,%s\n" % (i, b"t" * 40) for i in range(2000))
    for call, at, stands in SAVE_CALLS:
        what = f"export, {call} {at}"
        directory = tempfile.mkdtemp(prefix="dbms-faults-")
        with open(os.path.join(directory, "s.txt"), "wb") as f:
            f.write(old)
        with open(os.path.join(directory, "t.csv"), "wb") as f:
            f.write(new)
        env = dict(os.environ, LD_PRELOAD=inject, DBMS_FAULT=call, DBMS_FAULT_AT=str(at),
                   ASAN_OPTIONS="verify_asan_link_order=0")
        result = subprocess.run([algebra, "t.csv"], input=b"\\export s.txt t\n\\export u.txt t\n",
                                cwd=directory, capture_output=True, env=env)
        check(result.returncode == 1, f"{what}: status {result.returncode}")
        check(result.stderr == b"error: could not write s.txt: Input/output error\n"
                               b"LINE 1: \\export s.txt t\n" + b" " * (8 + 8) + b"^\n",
              f"{what}: stderr {result.stderr[:300]!r}")
        files_after_a_failed_write(directory, what, stands, old, new, {"t.csv"})
    return 0


def case_file_size_limit(dbms):
    """The process's file size limit is reached part way through the SAVE."""
    directory = tempfile.mkdtemp(prefix="dbms-faults-")
    failed_save_keeps_old_file(dbms, directory, b"File too large",
                               limit_file_size=64 * 1024)
    shutil.rmtree(directory)


def case_disk_full(dbms):
    """The file system fills up part way through the SAVE (a small tmpfs)."""
    directory = tempfile.mkdtemp(prefix="dbms-faults-")
    mount = ["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", directory]
    if os.geteuid() != 0 or subprocess.run(mount, capture_output=True).returncode != 0:
        print("disk_full: skipped: no small file system can be mounted here")
        os.rmdir(directory)
        return SKIP
    try:
        failed_save_keeps_old_file(dbms, directory, b"No space left on device")
    finally:
        subprocess.run(["umount", directory])
        os.rmdir(directory)
    return 0


def case_killed_during_save(dbms):
    """SIGKILL at random moments while a large SAVE writes its file; the
    next SAVE of the file removes the temporary file that a kill left."""
    directory = tempfile.mkdtemp(prefix="dbms-faults-")
    old_script = script(10, b"old")
    new_script = script(150000, b"new")
    status, _, _ = run(dbms, old_script + b"SAVE s ;\n", directory)
    check(status == 0, "the first save failed")
    generator = random.Random(7)
    caught_writing = 0
    kept_old = 0
    for attempt in range(12):
        # What the kill before left: the next SAVE of s must remove it.
        leftovers = set(only_save_file(directory))
        process = subprocess.Popen([dbms], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   cwd=directory)
        process.stdin.write(new_script + b"SAVE s ;\n")
        process.stdin.close()
        # Wait for this SAVE's temporary file, then kill at a random moment after.
        deadline = time.monotonic() + 60
        while set(only_save_file(directory)) <= leftovers and process.poll() is None:
            check(time.monotonic() < deadline, "the SAVE never started")
            time.sleep(0.0005)
        time.sleep(generator.uniform(0, 0.3))
        writing = only_save_file(directory) != []
        process.send_signal(signal.SIGKILL)
        process.wait()
        caught_writing += writing
        check(not leftovers & set(only_save_file(directory)),
              f"attempt {attempt}: the SAVE did not remove {sorted(leftovers)}")

        with open(os.path.join(directory, "s.txt"), "rb") as f:
            saved = f.read()
        kept_old += saved == old_script
        check(saved in (old_script, new_script),
              f"attempt {attempt}: s.txt is neither the old nor the new save "
              f"({len(saved)} bytes)")
        replays_to(dbms, directory, saved)
        # Start each attempt from the old file again.
        with open(os.path.join(directory, "s.txt"), "wb") as f:
            f.write(old_script)
    status, _, _ = run(dbms, old_script + b"SAVE s ;\n", directory)
    check(status == 0 and only_save_file(directory) == [],
          f"a whole SAVE left {only_save_file(directory)}")
    print(f"killed_during_save: {caught_writing} of 12 kills came while the file was "
          f"written; {kept_old} left the old file, {12 - kept_old} the new one")
    shutil.rmtree(directory)
    return 0


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    if sys.argv[1] == "list":
        print("\n".join(CASES))
        return 0
    dbms, inject, name = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    try:
        case = CASES[name]
        result = (case(dbms, inject) if case.__code__.co_argcount == 2 else case(dbms)) or 0
    except Failure as failure:
        print(f"{name}: {failure}")
        return 1
    if result != SKIP:
        print(f"{name}: passed")
    return result


if __name__ == "__main__":
    sys.exit(main())
