"""A PostgreSQL server of the tests' own: initdb into a temporary folder,
listening on a Unix socket in that folder alone (no TCP port), run as an
unprivileged user when the tests run as root, and stopped at the end.

    with Server() as server:
        subprocess.run([...], env=server.environment())

Its superuser is "dbms" (trusted on the socket); the role "secret" must
give its password, "right horse".
"""

import glob
import os
import shutil
import subprocess
import tempfile

PASSWORD_ROLE = "secret"
PASSWORD = "right horse"


def _binaries():
    """The folder of initdb and pg_ctl, which Debian keeps out of PATH."""
    found = shutil.which("pg_ctl")
    if found:
        return os.path.dirname(os.path.realpath(found))
    folders = sorted(glob.glob("/usr/lib/postgresql/*/bin"))
    if not folders:
        raise RuntimeError("PostgreSQL's server is not installed "
                           "(Debian package postgresql; scripts/setup test)")
    return folders[-1]


class Server:
    def __init__(self):
        self.bin = _binaries()
        self.folder = None
        self.as_user = []

    def _run(self, *arguments, check=True):
        # Output through a file: the server that pg_ctl starts keeps what it
        # inherits open, so that a pipe would never end.
        with tempfile.TemporaryFile("w+") as output:
            result = subprocess.run(self.as_user + [os.path.join(self.bin, arguments[0])] +
                                    list(arguments[1:]), stdout=output, stderr=output,
                                    stdin=subprocess.DEVNULL, text=True)
            output.seek(0)
            text = output.read()
        if check and result.returncode != 0:
            raise RuntimeError(f"{arguments[0]} failed: {text}")
        return text

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="dbms-pg-")
        if os.geteuid() == 0:
            # The server refuses to run as root.
            os.chown(self.folder, 65534, 65534)
            self.as_user = ["setpriv", "--reuid=65534", "--regid=65534",
                            "--clear-groups", "--"]
        os.chmod(self.folder, 0o755)
        self.data = os.path.join(self.folder, "data")
        self._run("initdb", "-D", self.data, "-U", "dbms", "--auth-local=trust",
                  "--auth-host=reject", "--locale=C.UTF-8", "--encoding=UTF8",
                  "--no-sync")
        hba = os.path.join(self.data, "pg_hba.conf")
        with open(hba) as f:
            rules = f.read()
        with open(hba, "w") as f:
            f.write(f"local all {PASSWORD_ROLE} scram-sha-256\n" + rules)
        self.start()
        self.sql(f"CREATE ROLE {PASSWORD_ROLE} LOGIN PASSWORD '{PASSWORD}'")
        return self

    def stop(self):
        self._run("pg_ctl", "-D", self.data, "-m", "immediate", "-w", "stop",
                  check=False)

    def start(self):
        log = os.path.join(self.folder, "server.log")
        # JIT compiling would take longer than the tests' small queries.
        options = f"-c listen_addresses='' -k {self.folder} -c fsync=off -c jit=off"
        try:
            self._run("pg_ctl", "-D", self.data, "-l", log, "-o", options, "-w",
                      "-t", "60", "start")
        except RuntimeError as e:
            with open(log) as f:
                raise RuntimeError(f"the server did not start: {e}\n{f.read()}") from e

    def __exit__(self, *_):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def environment(self, database="test"):
        """The environment of a client of the server: libpq's variables
        name the socket's folder, the user and the database."""
        env = dict(os.environ)
        for name in list(env):
            if name.startswith("PG"):
                del env[name]
        env.update(PGHOST=self.folder, PGUSER="dbms", PGDATABASE=database)
        return env

    def conninfo(self, database="test"):
        return f"host={self.folder} user=dbms dbname={database}"

    def sql(self, text, database="postgres"):
        """Runs SQL as the superuser through psql; its output."""
        result = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At",
                                 "-h", self.folder, "-U", "dbms", "-d", database,
                                 "-c", text], capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"psql failed: {result.stderr}")
        return result.stdout
