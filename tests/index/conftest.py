"""What the index tests share: the oifits program, a scratch folder, and a
database of each kind for each test (SQLite in a file; PostgreSQL on a
server this session starts and stops)."""
import itertools
import json
import os
import subprocess

import pytest

import pg_server

TOOL = os.environ["OIFITS_TOOL"]
SCRATCH = os.environ["OIFITS_INDEX_SCRATCH"]
_names = itertools.count()


@pytest.fixture(scope="session")
def postgres():
    server = pg_server.Server(os.path.join(SCRATCH, "postgres"))
    try:
        server.start()
        yield server
    finally:
        server.stop()


@pytest.fixture(params=["sqlite", "postgresql"])
def db(request, tmp_path):
    if request.param == "sqlite":
        return str(tmp_path / "index.db")
    return request.getfixturevalue("postgres").create_database("t%d" % next(_names))


def oifits(*args, check=None):
    """Runs oifits; with check, the exit status it must have."""
    run = subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, text=True)
    if check is not None:
        assert run.returncode == check, run.stderr
    return run


def granules(db, *criteria):
    return json.loads(oifits("query", db, "--json", *criteria, check=0).stdout)
