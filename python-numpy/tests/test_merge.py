"""oifits2.merge: datasets and files merged into a new dataset with its
notes, every reference following, the inputs untouched; files written with
astropy."""
import hashlib

import numpy as np
import pytest
from astropy.io import fits

import oifits2


def write_file(path, targets, ids):
    """A revision-1 file: targets [(id, name, ra, dec)], one OI_VIS2 row a
    TARGET_ID of ids."""
    n = len(ids)
    cols = [
        fits.Column("TARGET_ID", "I", array=[t[0] for t in targets]),
        fits.Column("TARGET", "16A", array=[t[1] for t in targets]),
        fits.Column("RAEP0", "D", unit="deg", array=[t[2] for t in targets]),
        fits.Column("DECEP0", "D", unit="deg", array=[t[3] for t in targets]),
        fits.Column("EQUINOX", "E", unit="yr", array=[2000.0] * len(targets)),
    ]
    for name in ("RA_ERR", "DEC_ERR", "SYSVEL", "PMRA", "PMDEC", "PMRA_ERR", "PMDEC_ERR"):
        cols.append(fits.Column(name, "D", array=[np.nan] * len(targets)))
    for name in ("PARALLAX", "PARA_ERR"):
        cols.append(fits.Column(name, "E", array=[0.0] * len(targets)))
    for name, form in (("VELTYP", "8A"), ("VELDEF", "8A"), ("SPECTYP", "16A")):
        cols.append(fits.Column(name, form, array=["UNKNOWN"] * len(targets)))
    target = fits.BinTableHDU.from_columns(cols, name="OI_TARGET")
    target.header["OI_REVN"] = 1
    wave = fits.BinTableHDU.from_columns(
        [fits.Column("EFF_WAVE", "E", unit="m", array=[2e-6]),
         fits.Column("EFF_BAND", "E", unit="m", array=[1e-7])], name="OI_WAVELENGTH")
    wave.header.update(OI_REVN=1, INSNAME="INS")
    vis2 = fits.BinTableHDU.from_columns([
        fits.Column("TARGET_ID", "I", array=ids),
        fits.Column("TIME", "D", unit="s", array=[0.0] * n),
        fits.Column("MJD", "D", unit="day", array=[60000.0 + i for i in range(n)]),
        fits.Column("INT_TIME", "D", unit="s", array=[1.0] * n),
        fits.Column("VIS2DATA", "1D", array=[0.1 * (i + 1) for i in range(n)]),
        fits.Column("VIS2ERR", "1D", array=[0.01] * n),
        fits.Column("UCOORD", "D", unit="m", array=[1.0] * n),
        fits.Column("VCOORD", "D", unit="m", array=[1.0] * n),
        fits.Column("STA_INDEX", "2I", array=[[1, 2]] * n),
        fits.Column("FLAG", "1L", array=[False] * n)], name="OI_VIS2")
    vis2.header.update(OI_REVN=1, INSNAME="INS", **{"DATE-OBS": "2023-02-25"})
    fits.HDUList([fits.PrimaryHDU(), target, wave, vis2]).writeto(path, overwrite=True)
    return str(path)


@pytest.fixture
def a_and_b(scratch):
    a = write_file(scratch / "a.fits", [(1, "X", 10.0, 20.0), (2, "Y", 30.0, 40.0)], [1, 2, 2])
    b = write_file(scratch / "b.fits", [(1, "Y", 30.0, 40.0), (2, "Z", 50.0, 60.0)], [2, 1, 1])
    return a, b


def names_of_rows(ds, table):
    names = dict(zip(ds.target[0].target_id.tolist(), ds.target[0].target))
    return [names[i] for i in table.target_id.tolist()]


@pytest.mark.parametrize("order", [(0, 1), (1, 0)])
def test_each_row_keeps_its_target_in_either_order(a_and_b, order):
    paths = [a_and_b[k] for k in order]
    merged, notes = oifits2.merge(paths)
    expected = {a_and_b[0]: ["X", "Y", "Y"], a_and_b[1]: ["Z", "Y", "Y"]}
    assert [names_of_rows(merged, t) for t in merged.vis2] == [expected[p] for p in paths]
    assert merged.target[0].target_id.tolist() == [1, 2, 3]
    assert any("joined with target" in n for n in notes)
    history = bytes(merged.to_bytes())
    for p in paths:
        with open(p, "rb") as f:
            assert ("SHA-256 " + hashlib.sha256(f.read()).hexdigest()).encode() in history


def test_datasets_and_paths_mixed_and_inputs_untouched(a_and_b):
    ds = oifits2.read(a_and_b[1])
    before = ds.to_bytes()
    merged, _ = oifits2.merge([a_and_b[0], ds], separation=0.5)
    assert ds.to_bytes() == before
    assert len(merged.vis2) == 2 and len(merged.target[0].target) == 3
    again = oifits2.Dataset.from_bytes(merged.to_bytes())
    assert again.vis2[1].vis2data.tolist() == merged.vis2[1].vis2data.tolist()


def test_a_clash_raises_unless_renamed(scratch):
    a = write_file(scratch / "c1.fits", [(1, "X", 10.0, 20.0)], [1])
    b = write_file(scratch / "c2.fits", [(1, "x", 10.0, 20.01)], [1])
    with pytest.raises(ValueError, match="lies 36 arcsec from target 1"):
        oifits2.merge([a, b])
    merged, notes = oifits2.merge([a, b], rename=True)
    assert merged.target[0].target.tolist() == ["X", "x_2"]
    assert any("renamed 'x_2'" in n for n in notes)
    merged, _ = oifits2.merge([a, b], separation=40)
    assert merged.target[0].target.tolist() == ["X"]


def test_refusals(scratch, sample):
    with pytest.raises(ValueError, match="at least one"):
        oifits2.merge([])
    with pytest.raises(ValueError, match="read in part"):
        oifits2.merge([oifits2.read(sample, kinds=["OI_VIS2"])])
    with pytest.raises(ValueError, match="separation"):
        oifits2.merge([sample], separation=float("nan"))
    with pytest.raises(FileNotFoundError):
        oifits2.merge([scratch / "missing.fits"])
    with pytest.raises(IsADirectoryError):
        oifits2.merge([scratch])
