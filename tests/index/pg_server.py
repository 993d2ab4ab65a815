"""A PostgreSQL server of its own for the tests: initdb into a scratch
folder, pg_ctl on a Unix socket there (no TCP), run as an unprivileged
user (the tests may run as root, and the server refuses root), stopped
afterwards."""
import glob
import os
import pwd
import shutil
import subprocess


def _bindir():
    given = os.environ.get("OIFITS_PG_BIN")
    if given:
        return given
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    return os.path.dirname(found[-1]) if found else None


class Server:
    def __init__(self, root):
        self.bindir = _bindir()
        self.root = root
        self.data = os.path.join(root, "data")
        self.socket = os.path.join(root, "socket")
        self.user = None  # the user the server runs as, when not ourselves
        if os.geteuid() == 0:
            self.user = "nobody"
            pwd.getpwnam(self.user)

    def _as_server(self, args, **kw):
        if self.user:
            args = ["runuser", "-u", self.user, "--"] + args
        return subprocess.run(args, check=True, capture_output=True, text=True, **kw)

    def start(self):
        if not self.bindir:
            raise RuntimeError("no PostgreSQL server binaries (Debian: postgresql)")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.socket)
        os.makedirs(self.data)
        if self.user:
            u = pwd.getpwnam(self.user)
            for d in (self.root, self.data, self.socket):
                os.chown(d, u.pw_uid, u.pw_gid)
        self._as_server([os.path.join(self.bindir, "initdb"), "-D", self.data, "-U", "oifits",
                         "--auth=trust", "-E", "UTF8", "--no-sync", "--no-instructions"])
        self._as_server([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-w", "-l",
                         os.path.join(self.root, "log"), "-o",
                         "-k %s -c listen_addresses='' -F" % self.socket, "start"])

    def stop(self):
        if self.bindir and os.path.exists(os.path.join(self.data, "postmaster.pid")):
            self._as_server([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-m",
                             "fast", "-w", "stop"])

    def uri(self, database):
        return "postgresql:///%s?host=%s&user=oifits" % (database, self.socket)

    def create_database(self, name):
        subprocess.run([os.path.join(self.bindir, "createdb"), "-h", self.socket, "-U",
                        "oifits", name], check=True, capture_output=True)
        return self.uri(name)
