"""Shared fixtures: the corpus files, the bundled sample and a scratch
folder.  CTest sets OIFITS_CORPUS (folders separated by ':'),
OIFITS_SAMPLE and PYTHONPATH (the package as built)."""
import os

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
