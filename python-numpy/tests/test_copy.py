"""Copies of datasets: Dataset.copy, copy.copy and copy.deepcopy copy in
memory, pickling carries the FITS bytes made and read in memory, and
to_revision converts a copy; none of them writes a file anywhere."""
import copy
import pickle
import tempfile

import numpy as np
import pytest

import oifits2
from conftest import corpus_params


@pytest.fixture
def no_files(monkeypatch, tmp_path):
    """Any temporary file or folder, from Python or from C (TMPDIR), fails."""
    def refused(*args, **kwargs):
        raise AssertionError("a temporary file was made")
    for name in ("mkstemp", "mkdtemp", "NamedTemporaryFile", "TemporaryFile",
                 "TemporaryDirectory", "SpooledTemporaryFile"):
        monkeypatch.setattr(tempfile, name, refused)
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))


def undated(content):
    """The bytes with CHECKSUM and DATASUM cards blanked: CFITSIO dates the
    checksum in its comment, so writes a second apart differ there."""
    cards = [content[i:i + 80] for i in range(0, len(content), 80)]
    return b"".join(b" " * 80 if c.startswith((b"CHECKSUM=", b"DATASUM =")) else c
                    for c in cards)


COPIES = [
    ("copy", lambda ds: ds.copy()),
    ("copy.copy", copy.copy),
    ("copy.deepcopy", copy.deepcopy),
    ("pickle", lambda ds: pickle.loads(pickle.dumps(ds))),
    ("from_bytes", lambda ds: oifits2.Dataset.from_bytes(ds.to_bytes())),
]


@pytest.mark.parametrize("make", [c[1] for c in COPIES], ids=[c[0] for c in COPIES])
@pytest.mark.parametrize("path", corpus_params())
def test_copy_writes_the_same_bytes_and_is_independent(no_files, path, make):
    ds = oifits2.read(path)
    before = undated(ds.to_bytes())
    twin = make(ds)
    assert undated(twin.to_bytes()) == before
    assert [repr(t) for t in twin.tables] == [repr(t) for t in ds.tables]
    column = next((t, n) for t in twin.tables for n in t.columns
                  if isinstance(getattr(t, n), np.ndarray) and getattr(t, n).size
                  and getattr(t, n).dtype.kind == "f")
    table, name = column
    values = getattr(table, name)
    original = getattr(ds.tables[twin.tables.index(table)], name)
    assert not np.shares_memory(values, original)
    values.flat[0] = 12345.0
    assert undated(ds.to_bytes()) == before
    del ds
    assert getattr(table, name).flat[0] == 12345.0


def test_notes_partial_and_to_revision_in_memory(no_files, sample):
    part = oifits2.read(sample, kinds=["OI_VIS2"])
    twin = part.copy()
    assert twin.partial and twin.notes == part.notes
    with pytest.raises(OSError, match="read in part"):
        pickle.dumps(twin)
    whole = oifits2.read(sample)
    one, lines = whole.to_revision(1)
    assert {t.revision for t in one.tables} == {1}
    assert whole.tables[0].revision == oifits2.read(sample).tables[0].revision
    assert isinstance(lines, list)


@pytest.mark.parametrize("content", [b"", b"SIMPLE  =", b"\0" * 2880, b"x" * 5760])
def test_bytes_that_are_no_file_raise(no_files, content):
    with pytest.raises(OSError, match="cannot read the bytes"):
        oifits2.Dataset.from_bytes(content)
