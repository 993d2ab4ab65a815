"""The flat table: a row per cell of each observable, through Python
(to_table, to_pandas, to_astropy) and `oifits flat`, on a fixture holding
every kind of measurement table and on the corpus files."""
import csv
import io
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import oifits2
import oifits_fixture
from conftest import corpus_params

NAMES = ("hdu extname row channel observable value error flag target_id target insname "
         "arrname mjd time int_time night eff_wave eff_band u v u2 v2 spatial_frequency "
         "baseline position_angle stations amptyp phityp corr_index").split()


def tool(*args):
    return subprocess.run([os.environ["OIFITS_TOOL"], *args], capture_output=True, text=True)


@pytest.fixture
def fixture(tmp_path):
    return oifits_fixture.write(tmp_path / "all.fits")


def test_columns_rows_and_values(fixture):
    t = oifits2.read(fixture).to_table()
    assert list(t.dtype.names) == NAMES
    assert [c[0] for c in oifits2._core.FLAT_COLUMNS] == NAMES
    w = oifits_fixture.NWAVE
    # OI_VIS: 4 rows x 4 observables; OI_VIS2 4 rows; OI_T3 2 x 2; OI_FLUX 2.
    assert len(t) == 4 * w * 4 + 4 * w + 2 * w * 2 + 2 * w
    # Text as ASCII bytes (numpy 'S') as wide as the longest text.
    assert t.dtype["observable"] == np.dtype("S8") and t.dtype["phityp"] == np.dtype("S12")
    obs = {o.decode(): t[t["observable"] == o] for o in set(t["observable"])}
    assert sorted(obs) == sorted(["VISAMP", "VISPHI", "RVIS", "IVIS", "VIS2DATA", "T3AMP",
                                  "T3PHI", "FLUXDATA"])
    v2 = obs["VIS2DATA"]
    assert list(v2["row"][:5]) == [0, 0, 0, 0, 1] and list(v2["channel"][:5]) == [0, 1, 2, 3, 0]
    assert v2["eff_wave"].dtype == np.float32
    np.testing.assert_array_equal(v2["eff_wave"][:w], oifits_fixture.WAVES)
    # CORRINDX_VIS2DATA of the row plus the channel; VIS has its own.
    assert list(v2["corr_index"][:5]) == [65, 66, 67, 68, 69]
    assert list(obs["VISAMP"]["corr_index"][:5]) == [1, 2, 3, 4, 5]
    assert (obs["T3AMP"]["corr_index"] == -1).all()
    # Nights at -118 degrees: MJD 59999.97, 60000.45, 60000.56 in night 59999.
    assert list(v2["night"][::w]) == [59999, 59999, 59999, 60000]
    assert list(v2["target"][::w]) == [b"ALPHA", b"ALPHA", b"BETA", b"BETA"]
    assert list(v2["stations"][::w]) == [b"S1-S2", b"S2-S3", b"S1-S3", b"S1-S2"]
    # OI_T3: the longest of three baselines (the third the sum of two).
    t3 = obs["T3PHI"]
    assert list(t3["baseline"][::w]) == [30.0, 50.0] and list(t3["u2"][::w]) == [20.0, 40.0]
    np.testing.assert_allclose(t3["spatial_frequency"][:w], 30.0 / oifits_fixture.WAVES.astype(float))
    assert (t3["position_angle"] == 90.0).all()
    # OI_FLUX has no TIME and no baseline; only OI_VIS has AMPTYP/PHITYP.
    fl = obs["FLUXDATA"]
    for name in ("time", "u", "v", "u2", "baseline", "spatial_frequency"):
        assert np.isnan(fl[name]).all(), name
    assert list(fl["stations"][::w]) == [b"S1", b"S2"]
    assert set(obs["VISPHI"]["phityp"]) == {b"differential"} and set(v2["amptyp"]) == {b""}
    # The values are the table's own.
    ds = oifits2.read(fixture)
    np.testing.assert_array_equal(v2["value"], ds.vis2[0].vis2data.ravel())
    np.testing.assert_array_equal(obs["RVIS"]["error"], ds.vis[0].rviserr.ravel())


def test_nan_and_flagged_cells_are_rows(fixture, tmp_path):
    ds = oifits2.read(fixture)
    ds.vis2[0].vis2data[2, 1] = np.nan
    ds.vis2[0].flag[3, 0] = True
    t = ds.to_table()
    v2 = t[t["observable"] == b"VIS2DATA"]
    assert np.isnan(v2["value"][2 * 4 + 1]) and v2["flag"][3 * 4] and v2["flag"].sum() == 1


def test_command_writes_the_values_of_the_table(fixture):
    """CSV and JSON lines read back to the very values of to_table."""
    t = oifits2.read(fixture).to_table()
    done = tool("flat", "--csv", fixture)
    assert done.returncode == 0, done.stderr
    rows = list(csv.reader(io.StringIO(done.stdout)))
    assert rows[0] == NAMES and len(rows) == len(t) + 1
    lines = [json.loads(l) for l in tool("flat", fixture).stdout.splitlines()]
    assert len(lines) == len(t) and list(lines[0]) == NAMES
    for i in (0, 70, len(t) - 1):
        for k, name in enumerate(NAMES):
            want, text, member = t[name][i], rows[i + 1][k], lines[i][name]
            kind = t.dtype[name].kind
            if kind == "f" and np.isnan(want):
                assert text == "" and member is None, name
            elif kind == "f":
                assert t.dtype[name].type(text) == want and t.dtype[name].type(member) == want
            elif kind == "i" and want == -1 and name in ("night", "corr_index"):
                assert text == "" and member is None
            elif kind == "b":
                assert text == str(bool(want)).lower() and member is bool(want)
            elif kind == "i":
                assert int(text) == want and member == want
            else:
                assert text == want.decode() and member == (want.decode() or None)


def test_command_headers_once_notes_and_errors(fixture, tmp_path):
    plain = oifits_fixture.write(tmp_path / "no_array.fits", with_array=False)
    done = tool("flat", "--csv", fixture, plain)
    assert done.returncode == 0
    assert done.stdout.count("hdu,extname") == 1
    # No OI_ARRAY: nights in UT, a note for each table.
    assert "nights in UT" in done.stderr and len(done.stderr.splitlines()) == 4
    t = oifits2.read(plain).to_table()
    v2 = t[t["observable"] == b"VIS2DATA"]
    assert list(v2["night"][::4]) == [59999, 59999, 60000, 60000]
    missing = tool("flat", fixture, str(tmp_path / "none.fits"))
    assert missing.returncode == 1 and "cannot read" in missing.stderr
    assert tool("flat").returncode == 2 and tool("flat", "--json", fixture).returncode == 2


def agree(t, columns):
    """to_table's records hold, cell for cell, the values of the column
    fills that to_pandas and to_astropy take (text as str there)."""
    for name in NAMES:
        a, b = t[name], columns[name]
        if a.dtype.kind == "S":
            assert b.dtype.kind == "U" and (a.astype(b.dtype) == b).all(), name
        elif a.dtype.kind == "i":
            np.testing.assert_array_equal(a, np.where(b == oifits2._core.FLAT_NONE, -1, b), name)
        else:
            assert a.dtype == b.dtype, name
            np.testing.assert_array_equal(a, b, name)


def test_pandas_and_astropy(fixture):
    ds = oifits2.read(fixture)
    t = ds.to_table()
    agree(t, oifits2._core.flat_columns(ds, "str"))
    frame = ds.to_pandas()
    assert list(frame.columns) == NAMES and len(frame) == len(t)
    assert list(frame["stations"][:2]) == ["S1-S2", "S1-S2"]
    assert str(frame["corr_index"].dtype) == "Int64" and frame["corr_index"].isna().sum() == 24
    assert frame["night"].iloc[0] == 59999
    table = ds.to_astropy()
    assert table.colnames == NAMES
    assert str(table["u"].unit) == "m" and str(table["mjd"].unit) == "d"
    assert table["spatial_frequency"].unit.to("1/rad") == 1.0
    assert table["corr_index"].mask.sum() == 24
    assert table["phityp"].dtype.kind == "U" and table["phityp"][0] == "differential"


def test_to_pandas_without_pandas_says_so(fixture, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="needs pandas"):
        oifits2.read(fixture).to_pandas()


@pytest.mark.parametrize("path", corpus_params())
def test_corpus_cells(path):
    """Every cell of every observable is a row, its value the table's."""
    ds = oifits2.read(path)
    t = ds.to_table()
    cells = 0
    for table in ds.vis + ds.vis2 + ds.t3 + ds.flux:
        for name in ("visamp", "visphi", "rvis", "ivis", "vis2data", "t3amp", "t3phi",
                     "fluxdata"):
            values = getattr(table, name, None) if name in table.columns else None
            if values is not None:
                cells += values.size
                mine = t[(t["hdu"] == table.hdu) & (t["observable"] == name.upper().encode())]
                np.testing.assert_array_equal(mine["value"], values.ravel())
    assert len(t) == cells
    agree(t, oifits2._core.flat_columns(ds, "str"))


def test_many_rows_on_threads():
    """Rows enough for the table to be made and filled on threads: each
    record holds its row's own target and stations, though the later rows
    meet them in another order than the first (and some only in the last
    rows), and agrees with the column fills."""
    rows, w = 70000, 2
    ds = oifits2.Dataset()
    target = ds.add_table("OI_TARGET", 3)
    target.target, target.target_id = ["A", "BB", "CCC"], np.array([1, 2, 3], np.int32)
    array = ds.add_table("OI_ARRAY", 4)
    array.arrname, array.frame = "ARR", "GEOCENTRIC"
    array.sta_name, array.tel_name = ["S1", "S2", "S3", "S44"], ["T1", "T2", "T3", "T4"]
    array.sta_index = np.array([1, 2, 3, 4], np.int32)
    wave = ds.add_table("OI_WAVELENGTH", w)
    wave.insname, wave.eff_wave = "INS", np.array([1.5e-6, 1.6e-6])
    vis2 = ds.add_table("OI_VIS2", rows, w)
    vis2.insname, vis2.arrname, vis2.date_obs = "INS", "ARR", "2024-01-01"
    r = np.arange(rows)
    swapped = np.where(r < rows // 2, r % 2, 1 - r % 2)  # 0 1 0 1 ... then 1 0 1 0
    late = r >= rows - 5  # target 3 and station 4 only in the last rows
    vis2.target_id = np.where(late, 3, 1 + swapped).astype(np.int32)
    index = np.stack([np.ones(rows), 2 + swapped], axis=1).astype(np.int32)
    index[late, 1] = 4
    vis2.sta_index = index
    vis2.vis2data = np.arange(rows * w, dtype=float).reshape(rows, w)
    t = ds.to_table()
    assert len(t) == rows * w
    np.testing.assert_array_equal(t["value"], vis2.vis2data.ravel())
    np.testing.assert_array_equal(t["row"], np.repeat(np.arange(rows), w))
    names = np.array(["", "A", "BB", "CCC"])[vis2.target_id]
    assert (t["target"].astype(str) == np.repeat(names, w)).all()
    stations = np.array(["", "S1", "S2", "S3", "S44"])
    want = np.char.add(np.char.add(stations[index[:, 0]], "-"), stations[index[:, 1]])
    assert (t["stations"].astype(str) == np.repeat(want, w)).all()
    assert t.dtype["target"] == np.dtype("S3") and t.dtype["stations"] == np.dtype("S6")
    agree(t, oifits2._core.flat_columns(ds, "str"))


def test_empty_integers_are_told_from_minus_one():
    """A night of MJD 0 in UT is -1; a night of a NaN MJD is none: pandas
    and astropy tell them apart (to_table gives -1 for both)."""
    ds = oifits2.Dataset()
    v2 = ds.add_table("OI_VIS2", 2, 1)
    v2.mjd = [0.0, np.nan]
    assert list(ds.to_table()["night"]) == [-1, -1]
    assert ds.to_pandas()["night"].isna().tolist() == [False, True]
    assert list(ds.to_astropy()["night"].mask) == [False, True]
