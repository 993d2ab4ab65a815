"""Filters of a fixture holding every table a cut must keep true (OI_CORR
and CORRINDX_*, RVIS/IVIS, VISREFMAP, OI_INSPOL, an array at -118
degrees), through Python and `oifits filter`: one table of cases, each
output checked, read back and compared value for value with its input."""
import json
import math
import os
import subprocess

import numpy as np
import pytest
from astropy.io import fits

import oifits2
import oifits_fixture
from conftest import corpus_params

W = oifits_fixture.NWAVE
ALL = {"OI_VIS": [0, 1, 2, 3], "OI_VIS2": [0, 1, 2, 3], "OI_T3": [0, 1], "OI_FLUX": [0, 1],
       "OI_INSPOL": [0]}


def rows(**changed):
    out = dict(ALL)
    out.update(changed)
    return {k: v for k, v in out.items() if v}


# (name, keyword arguments of Dataset.filter, the same as `oifits filter`
#  options, the rows kept of each table (absent: removed), the channels
#  kept, the cells newly flagged of each table.
CASES = [
    ("everything", {}, [], ALL, [0, 1, 2, 3], {}),
    ("wavelength cut with OI_CORR, VISREFMAP, OI_INSPOL",
     {"wavelength": (1.55e-6, 1.75e-6)}, ["--wavelength", "1.55:1.75um"], ALL, [1, 2], {}),
    ("wavelength cut in nanometres, excluded",
     {"wavelength": (1.55e-6, 1.75e-6), "exclude": True},
     ["--wavelength", "1550nm:1750nm", "--exclude"], ALL, [0, 3], {}),
    ("two wavelength ranges", {"wavelength": [(1.45e-6, 1.55e-6), (1.75e-6, 1.85e-6)]},
     ["--wavelength", "1.45um:1.55um", "--wavelength", "1.75e-6:1.85e-6"], ALL, [0, 3], {}),
    ("local night at -118 degrees", {"night": 59999}, ["--night", "59999"],
     rows(OI_VIS=[0, 1, 2], OI_VIS2=[0, 1, 2]), [0, 1, 2, 3], {}),
    ("target by its normalised name", {"target": "be_ta"}, ["--target", "be ta"],
     rows(OI_VIS=[1, 3], OI_VIS2=[2, 3], OI_T3=[1], OI_FLUX=[1], OI_INSPOL=[]),
     [0, 1, 2, 3], {}),
    ("target excluded", {"target": ["ALPHA"], "exclude": True},
     ["--target", "ALPHA", "--exclude"],
     rows(OI_VIS=[1, 3], OI_VIS2=[2, 3], OI_T3=[1], OI_FLUX=[1], OI_INSPOL=[]),
     [0, 1, 2, 3], {}),
    ("baseline: every one of OI_T3's three", {"baseline": (5, 35)}, ["--baseline", "5:35"],
     rows(OI_VIS=[0, 1, 2], OI_VIS2=[0, 1, 2], OI_T3=[0]), [0, 1, 2, 3], {}),
    ("baseline leaving no OI_T3", {"baseline": (15, 35)}, ["--baseline", "15:35"],
     rows(OI_VIS=[1, 2], OI_VIS2=[1, 2], OI_T3=[]), [0, 1, 2, 3], {}),
    ("station", {"station": "S3"}, ["--station", "S3"],
     rows(OI_VIS=[1, 2], OI_VIS2=[1, 2], OI_FLUX=[], OI_INSPOL=[]), [0, 1, 2, 3], {}),
    ("MJD range and target together", {"mjd": (60000, 60002), "target": "ALPHA"},
     ["--mjd", "60000:60002", "--target", "ALPHA"],
     rows(OI_VIS=[2], OI_VIS2=[1], OI_T3=[], OI_FLUX=[], OI_INSPOL=[0]), [0, 1, 2, 3], {}),
    ("signal to noise sets FLAG", {"snr": 20}, ["--snr", "20"], ALL, [0, 1, 2, 3],
     {"OI_VIS": 16, "OI_VIS2": 2, "OI_T3": 8}),
    ("signal to noise, wholly flagged dropped", {"snr": 20, "drop_flagged": True},
     ["--snr", "20", "--drop-flagged"], rows(OI_VIS=[], OI_T3=[]), [0, 1, 2, 3],
     {"OI_VIS2": 2}),
    ("a column's range sets FLAG", {"range": {"VIS2DATA": (0.6, 0.62)}},
     ["--range", "VIS2DATA:0.6:0.62"], ALL, [0, 1, 2, 3], {"OI_VIS2": 8}),
    ("a per-row range, wholly flagged rows dropped",
     {"range": [("MJD", 59999, 60000.5)], "drop_flagged": True},
     ["--range", "MJD:59999:60000.5", "--drop-flagged"],
     rows(OI_VIS=[0, 1], OI_VIS2=[0, 1]), [0, 1, 2, 3], {}),
    ("wavelength and value together",
     {"wavelength": (1.65e-6, 2e-6), "range": {"VIS2DATA": (0, 0.615)}},
     ["--wavelength", "1.65um:2um", "--range", "vis2data:0:0.615"], ALL, [2, 3],
     {"OI_VIS2": 4}),
]


def tool(*args):
    return subprocess.run([os.environ["OIFITS_TOOL"], *args], capture_output=True, text=True)


@pytest.fixture(scope="module")
def fixture(tmp_path_factory):
    return oifits_fixture.write(tmp_path_factory.mktemp("filter") / "all.fits")


def by_hdu(ds):
    return {t.hdu: t for t in ds.tables}


def key_of(t, i):
    """A cell of the flat table, named by what a cut keeps of it (its table
    keeps its HDU number in the dataset)."""
    key = (t[name][i] for name in ("hdu", "observable", "target_id", "mjd", "time", "u", "v",
                                   "u2", "v2", "stations", "eff_wave", "eff_band"))
    return tuple(None if isinstance(x, float) and math.isnan(x) else x for x in key)


def check_values(ds_in, ds_out, kept, channels, flagged):
    """Every kept table holds its input's kept rows and channels, value
    for value; only FLAG may gain what the value criteria set."""
    tin = by_hdu(ds_in)
    kinds = {t.extname for t in ds_out.tables}
    for ext in ALL:
        assert (ext in kinds) == (ext in kept), ext
    for t in ds_out.tables:
        src = tin[t.hdu]
        if t.extname in kept:
            r = kept[t.extname]
            assert t.numrec == len(r)
            for name in src.columns:
                a, b = getattr(src, name), getattr(t, name)
                if name == "insname" or isinstance(a, oifits2.TextColumn):
                    assert list(b) == [list(a)[i] for i in r], name
                    continue
                a = np.asarray(a)[r]
                if a.ndim >= 2 and a.shape[1] == src.nwave:
                    a = a[:, channels]
                if name == "visrefmap":
                    a = a[:, :, channels]
                if name == "flag":
                    assert (b >= a).all() and int(b.sum() - a.sum()) == flagged.get(t.extname, 0)
                elif not name.startswith("corrindx"):
                    np.testing.assert_array_equal(b, a, err_msg=name)
        elif t.extname == "OI_WAVELENGTH":
            np.testing.assert_array_equal(t.eff_wave, src.eff_wave[channels])
    # OI_TARGET keeps the targets still referred to.
    ids = {int(i) for t in ds_out.tables if t.extname in ALL for i in t.target_id}
    assert sorted(ds_out.target[0].target_id) == sorted(ids)


def check_corr(ds_in, ds_out):
    """OI_CORR: the elements left numbered 1..N in their old order, each
    pair of the output an input pair of the same two cells, every input
    pair whose cells are both left kept, NDATA the count."""
    if not ds_out.corr:
        return
    tin, tout = ds_in.to_table(), ds_out.to_table()
    old = {key_of(tin, i): tin["corr_index"][i] for i in range(len(tin)) if tin["corr_index"][i] > 0}
    new_to_old = {tout["corr_index"][i]: old[key_of(tout, i)]
                  for i in range(len(tout)) if tout["corr_index"][i] > 0}
    c_in, c_out = ds_in.corr[0], ds_out.corr[0]
    assert c_out.ndata == len(new_to_old)
    assert sorted(new_to_old) == list(range(1, c_out.ndata + 1))
    assert [new_to_old[n] for n in sorted(new_to_old)] == sorted(new_to_old.values())
    pairs_in = {(i, j): c for i, j, c in zip(c_in.iindx, c_in.jindx, c_in.corr)}
    left = set(new_to_old.values())
    want = {p: c for p, c in pairs_in.items() if p[0] in left and p[1] in left}
    got = {(new_to_old[i], new_to_old[j]): c for i, j, c in zip(c_out.iindx, c_out.jindx, c_out.corr)}
    assert got == want


def check_file(path, ds_out):
    """The file conforms, reads back to the same dataset and states the
    filter in one HISTORY card."""
    done = tool("check", path)
    assert done.returncode == 0 and " 0 errors" in done.stdout, done.stdout
    back = oifits2.read(path)
    a, b = back.to_table(), ds_out.to_table()
    assert a.dtype == b.dtype
    for name in a.dtype.names[1:]:  # the HDUs are numbered anew
        np.testing.assert_array_equal(a[name], b[name], err_msg=name)
    for t, u in zip(back.tables, ds_out.tables):
        for name in u.columns:
            np.testing.assert_array_equal(np.asarray(getattr(t, name)), np.asarray(getattr(u, name)))
    history = [c for c in fits.getheader(path)["HISTORY"] if c.startswith("oifits filter")]
    assert len(history) == 1


@pytest.mark.parametrize("name, kwargs, args, kept, channels, flagged", CASES,
                         ids=[c[0] for c in CASES])
def test_case(fixture, tmp_path, name, kwargs, args, kept, channels, flagged):
    ds = oifits2.read(fixture)
    before = ds.to_bytes()
    out, notes = ds.filter(**kwargs)
    assert ds.to_bytes() == before
    check_values(ds, out, kept, channels, flagged)
    check_corr(ds, out)
    if channels != [0, 1, 2, 3]:
        assert any("channels removed" for n in notes)
    path = str(tmp_path / "out.fits")
    out.write(path)
    check_file(path, out)
    # The command writes the same file, its notes on stderr.
    cli = str(tmp_path / "cli.fits")
    done = tool("filter", fixture, cli, *args)
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == ["oifits filter: %s: %s" % (fixture, n) for n in notes]
    back = oifits2.read(cli)
    for t, u in zip(back.tables, out.tables):
        for col in u.columns:
            np.testing.assert_array_equal(np.asarray(getattr(t, col)), np.asarray(getattr(u, col)))


def test_nights_in_ut_without_an_array(tmp_path):
    """No longitude: nights in UT (floor(MJD - 0.5)), with a note."""
    ds = oifits2.read(oifits_fixture.write(tmp_path / "f.fits", with_array=False))
    out, notes = ds.filter(night=59999)
    assert out.vis2[0].numrec == 2 and list(out.vis2[0].mjd) == oifits_fixture.MJDS[:2]
    assert any("nights in UT" in n for n in notes)


def test_kept_columns_follow_the_channels(tmp_path):
    """A column the model does not hold, of one value a channel, is cut
    with the channels (noted); one of another length is kept whole; a
    model column stored in a format of its own keeps it, cut."""
    path = oifits_fixture.write(tmp_path / "f.fits")
    with fits.open(path) as hdul:
        vis = hdul["OI_VIS2"]
        cols = fits.ColDefs([fits.Column(name=c.name, format="4E" if c.name == "VIS2ERR" else c.format,
                                         unit=c.unit, array=vis.data[c.name]) for c in vis.columns])
        cols += fits.ColDefs([
            fits.Column(name="MYCHAN", format=f"{W}E", array=np.arange(4 * W).reshape(4, W)),
            fits.Column(name="MYPAIR", format="2J", array=np.arange(8).reshape(4, 2))])
        hdul["OI_VIS2"] = fits.BinTableHDU.from_columns(cols, header=vis.header)
        hdul.writeto(path, overwrite=True)
    out, notes = oifits2.read(path).filter(wavelength=(1.55e-6, 1.75e-6))
    assert any("kept column MYCHAN" in n for n in notes)
    written = str(tmp_path / "out.fits")
    out.write(written)
    with fits.open(written) as hdul:
        data = hdul["OI_VIS2"].data
        np.testing.assert_array_equal(data["MYCHAN"], np.arange(4 * W).reshape(4, W)[:, 1:3])
        np.testing.assert_array_equal(data["MYPAIR"], np.arange(8).reshape(4, 2))
        assert hdul["OI_VIS2"].columns["VIS2ERR"].format == "2E"
        assert hdul["OI_VIS2"].columns["MYCHAN"].format == "2E"


def test_refusals_leave_no_file(fixture, tmp_path):
    ds = oifits2.read(fixture)
    with pytest.raises(ValueError, match="NOSUCH"):
        ds.filter(range={"NOSUCH": (0, 1)})
    out = str(tmp_path / "out.fits")
    assert tool("filter", fixture, out, "--range", "NOSUCH:0:1").returncode == 1
    assert not os.path.exists(out)
    for bad in (["--wavelength", "1.5"], ["--night", "x"], ["--snr"], ["--bogus"], []):
        done = tool("filter", fixture, out, *bad) if bad else tool("filter", fixture)
        assert done.returncode == 2, bad
        assert not os.path.exists(out)
    assert tool("filter", fixture, out).returncode == 0
    done = tool("filter", fixture, out, "--target", "ALPHA")
    assert done.returncode == 1 and oifits2.read(out).vis[0].numrec == 4
    assert tool("filter", fixture, "!" + out, "--target", "ALPHA").returncode == 0
    assert oifits2.read(out).vis[0].numrec == 2


def corpus_cut(ds, kind):
    """Filter arguments cutting a real file about in half."""
    if kind == "wavelength":
        waves = np.concatenate([np.asarray(w.eff_wave, float) for w in ds.wavelength] or [[]])
        return waves.size and {"wavelength": tuple(np.quantile(waves, [0.25, 0.75]))}
    if kind == "mjd":
        mjds = np.concatenate([np.asarray(t.mjd) for t in ds.vis + ds.vis2 + ds.t3 + ds.flux]
                              or [[]])
        mjds = mjds[np.isfinite(mjds)]
        return mjds.size and {"mjd": (mjds.min(), np.median(mjds))}
    return {"snr": 3.0, "drop_flagged": True}


@pytest.mark.parametrize("kind", ["wavelength", "mjd", "snr"])
@pytest.mark.parametrize("path", corpus_params())
def test_corpus_cuts(path, kind, tmp_path):
    """Cuts of real files as they are: what is kept agrees with the input
    cell for cell, and the check finds no kind of error the input lacked."""
    ds = oifits2.read(path)
    args = corpus_cut(ds, kind)
    if not args:
        pytest.skip("nothing to cut by")
    out, notes = ds.filter(**args)
    tin, tout = ds.to_table(), out.to_table()
    cells = {}  # a real file may repeat a row: each key to all its cells
    for i in range(len(tin)):
        cells.setdefault(key_of(tin, i), []).append((tin["value"][i], tin["flag"][i]))
    same = lambda a, b: a == b or (np.isnan(a) and np.isnan(b))
    for i in range(len(tout)):
        value, flag = tout["value"][i], tout["flag"][i]
        assert any(same(value, v) and flag >= f for v, f in cells[key_of(tout, i)])
    if not (out.vis or out.vis2 or out.t3 or out.flux):
        # Nothing left: the command writes no file of no data.
        done = tool("filter", path, str(tmp_path / "none.fits"), *command_args(args))
        assert done.returncode == 1 and "keep no data" in done.stderr
        assert not os.path.exists(tmp_path / "none.fits")
        return
    written, rewritten = str(tmp_path / "out.fits"), str(tmp_path / "in.fits")
    try:
        ds.write(rewritten)
    except OSError:
        with pytest.raises(OSError):
            out.write(written)  # what the input cannot write, its cut cannot either
        return
    out.write(written)
    # Against the input as the library writes it (a table without OI_REVN
    # gets one, which the check may find mixed): the cut adds no error.
    rules = lambda p: {f["rule"] for f in json.loads(tool("check", "--json", p).stdout)[0]["findings"]
                       if f["severity"] == "error"}
    assert rules(written) <= rules(rewritten) | rules(path)


def command_args(args):
    """The options of `oifits filter` for Dataset.filter's arguments."""
    out = []
    for name, value in args.items():
        if name == "drop_flagged":
            out.append("--drop-flagged")
        elif isinstance(value, tuple):
            out += ["--" + name, "%r:%r" % (float(value[0]), float(value[1]))]
        else:
            out += ["--" + name, repr(value)]
    return out


def test_history_states_the_filter_whole(fixture, tmp_path):
    """One HISTORY card states the filter (continued where it is longer
    than a card), names as given, bytes a header cannot hold replaced."""
    ds = oifits2.read(fixture)
    out, _ = ds.filter(target=["alpha", "Bêta", "a target of a rather long name"],
                       wavelength=(1e-6, 2e-6), mjd=(59000, 61000), snr=0.5)
    path = str(tmp_path / "out.fits")
    out.write(path)
    history = list(fits.getheader(path)["HISTORY"])
    assert history[0].startswith("oifits filter kept target alpha,B??ta,a target")
    assert "".join(history).endswith("snr >=0.5") and len(history) == 2
