"""Every corpus file survives a plain convert unchanged but for what must change."""
import os

import pytest

import harness


def corpus_files():
    for folder in filter(None, os.environ.get("OIFITS_CORPUS_DIRS", "").split(":")):
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                if not name.endswith((".tsv", ".md", ".txt")):
                    yield os.path.join(root, name)


FILES = sorted(corpus_files())


@pytest.mark.skipif(not FILES, reason="no corpus folder")
@pytest.mark.parametrize("src", FILES, ids=os.path.basename)
def test_plain_convert(src, tmp_path):
    dst = tmp_path / "out.fits"
    run = harness.convert(src, dst)
    assert run.returncode == 0, run.stderr
    harness.assert_same_file(src, dst)
