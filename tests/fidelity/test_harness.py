"""The comparison sees every kind of difference it is there to catch."""
import numpy as np
import pytest
from astropy.io import fits

import harness


def table(comment="index", value=1, flag=b"T", unit="m"):
    cols = [fits.Column(name="TARGET_ID", format="1I", array=np.array([value])),
            fits.Column(name="FLAG", format="1L", array=np.array([True])),
            fits.Column(name="X", format="1D", unit=unit, array=np.array([1.5]))]
    hdu = fits.BinTableHDU.from_columns(cols, name="OI_TARGET")
    hdu.header["OBJECT"] = ("STAR", comment)
    return hdu


def written(tmp_path, name, hdu, flag=None):
    path = harness.write([fits.PrimaryHDU(), hdu], tmp_path / name)
    if flag is not None:  # one logical byte as given, which astropy would not write
        raw = bytearray(path.read_bytes())
        at = raw.index(b"T", 2 * 2880)
        raw[at] = ord(flag)
        path.write_bytes(bytes(raw))
    return path


@pytest.mark.parametrize("changed, differs", [
    (dict(), False),
    (dict(comment="another comment"), True),
    (dict(value=2), True),
    (dict(unit="km"), True),
    (dict(flag="X"), False),   # set by the rule, as 'T' is
    (dict(flag="F"), True),
])
def test_differences_seen(tmp_path, changed, differs):
    flag = changed.pop("flag", None)
    a = written(tmp_path, "a.fits", table())
    b = written(tmp_path, "b.fits", table(**changed), flag)
    assert bool(harness.file_problems(a, b)) == differs
