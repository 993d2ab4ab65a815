"""Shared fixtures: the corpus files, the bundled sample and a scratch
folder.  CTest sets OIFITS_CORPUS (folders separated by ':'),
OIFITS_SAMPLE and PYTHONPATH (the package as built)."""
import json
import os
import subprocess
import sys
import textwrap

import pytest


def corpus_files():
    files = []
    for folder in os.environ.get("OIFITS_CORPUS", "").split(":"):
        for root, _, names in os.walk(folder):
            files += [os.path.join(root, n) for n in names
                      if not n.endswith((".tsv", ".md", ".txt"))]
    return sorted(files)


def corpus_params():
    """The corpus files as test parameters, named by file; one skipped
    parameter when there is no corpus here."""
    files = corpus_files()
    if not files:
        return [pytest.param(None, marks=pytest.mark.skip("no corpus folder"))]
    return [pytest.param(f, id=os.path.basename(f)) for f in files]


@pytest.fixture
def sample():
    return os.environ["OIFITS_SAMPLE"]


@pytest.fixture
def scratch(tmp_path):
    return tmp_path


def run_child(code, cwd=None, timeout=120, **names):
    """Runs `code` in a child interpreter (a crash or a hang there fails
    the test, not the run), with `names` bound as Python literals and
    oifits2 imported; gives what it raised: {"error": type name (None when
    nothing), "errno", "message"} and anything it put in `out`.  A child
    that blocks past the timeout raises subprocess.TimeoutExpired."""
    prelude = "".join("%s = %r\n" % item for item in names.items())
    script = CHILD % (prelude, textwrap.indent(textwrap.dedent(code), "    "))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL, cwd=cwd)
    assert done.returncode == 0, "child ended with %d:\n%s" % (done.returncode, done.stderr)
    return json.loads(done.stdout.splitlines()[-1])


CHILD = """
import json, os, sys
import numpy as np
import oifits2
out = {}
%s
try:
%s
    out.update(error=None)
except BaseException as e:
    out.update(error=type(e).__name__, errno=getattr(e, "errno", None), message=str(e))
print(json.dumps(out, default=repr))
"""
