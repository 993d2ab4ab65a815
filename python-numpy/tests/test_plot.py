"""Quick-look plots: datasets built here, corpus files and the sample, from
Python and from the command line.  What the figures show is checked through
their artists (panels, error bars, limits, legends, titles), not pixels."""
import io
import itertools
import os
import re
import subprocess
import sys

import numpy as np
import pytest
from astropy.io import fits
from matplotlib.container import ErrorbarContainer

import oifits2
import oifits2.plot
from conftest import corpus_files

# A few corpus files: fluxes, several instruments, many tables, OI_INSPOL.
FEW = ("mircx02330_oifits_viscal.fits", "2009-11-eps_Aur-avg5.oifits",
       "Multi_OIINSPOL_TESTV2.fits", "NGC5128_2005.oifits")
GRAVITY = "GRAVITY.2016-01-09T05-37-06_singlesci_calibrated.fits"

STATIONS = ("A0", "B2", "C1", "D0")
EAST, NORTH = np.array([0.0, 10.0, 30.0, 60.0]), np.array([0.0, 20.0, 5.0, 40.0])
BASELINES = list(itertools.combinations(range(1, 5), 2))   # 6 pairs of STA_INDEX
TRIANGLES = list(itertools.combinations(range(1, 5), 3))   # 4


def corpus_file(name):
    found = [f for f in corpus_files() if os.path.basename(f) == name]
    if not found:
        pytest.skip("no corpus file %s" % name)
    return found[0]


def few_corpus_files():
    files = [f for f in corpus_files() if os.path.basename(f) in FEW]
    if not files:
        return [pytest.param(None, marks=pytest.mark.skip("no corpus folder"))]
    return [pytest.param(f, id=os.path.basename(f)) for f in files]


def fill_rows(table, stations, targets):
    """One row per (target, station group), u/v from the stations' places."""
    rows = [(t, s) for t in range(1, len(targets) + 1) for s in stations]
    table.target_id = np.array([t for t, _ in rows], np.int16)
    table.sta_index = np.array([s for _, s in rows], np.int16)
    table.arrname, table.date_obs = "VLTI", "2024-01-01"
    first, second = table.sta_index[:, 0] - 1, table.sta_index[:, 1] - 1
    u, v = EAST[second] - EAST[first], NORTH[second] - NORTH[first]
    if table.extname == "OI_T3":
        third = table.sta_index[:, 2] - 1
        table.u1coord, table.v1coord = u, v
        table.u2coord, table.v2coord = EAST[third] - EAST[second], NORTH[third] - NORTH[second]
    else:
        table.ucoord, table.vcoord = u, v
    return np.linspace(0.3, 0.9, table.numrec * table.nwave).reshape(table.numrec, -1)


def built(targets=("star",), insnames=("SC",), nwave=5, vis=True):
    """A dataset of a 4-station array: for each INSNAME an OI_VIS2, an OI_T3
    and (with vis) an OI_VIS with a row per target and baseline or triangle."""
    ds = oifits2.Dataset()
    target = ds.add_table("OI_TARGET", len(targets))
    target.target = list(targets)
    target.target_id = np.arange(1, len(targets) + 1, dtype=np.int16)
    array = ds.add_table("OI_ARRAY", 4)
    array.arrname, array.frame = "VLTI", "GEOCENTRIC"
    array.sta_name, array.tel_name = list(STATIONS), ["U1", "U2", "U3", "U4"]
    array.sta_index = np.arange(1, 5, dtype=np.int16)
    for insname in insnames:
        wave = ds.add_table("OI_WAVELENGTH", nwave)
        wave.insname = insname
        wave.eff_wave = np.linspace(2.0e-6, 2.4e-6, nwave)
        kinds = [("OI_VIS2", BASELINES), ("OI_T3", TRIANGLES)] + (
            [("OI_VIS", BASELINES)] if vis else [])
        for kind, stations in kinds:
            table = ds.add_table(kind, len(stations) * len(targets), nwave)
            table.insname = insname
            values = fill_rows(table, stations, targets)
            for column in {"OI_VIS2": ("vis2data",), "OI_T3": ("t3amp", "t3phi"),
                           "OI_VIS": ("visamp", "visphi")}[kind]:
                getattr(table, column)[:] = values * (10 if "phi" in column else 1)
                getattr(table, column.replace("data", "") + "err")[:] = 0.02
    return ds


def sections(fig):
    """{section title: {panel title: Axes}} of a figure from plot()."""
    return {sub.texts[0].get_text(): panels(sub) for sub in fig.subfigs}


def panels(container):
    return {ax.get_title(): ax for ax in container.axes if ax.axison}


def legend_labels(container):
    """{legend title: entries} of the legends of a section."""
    legends = [a for ax in container.axes for a in ax.artists] + [
        ax.get_legend() for ax in container.axes if ax.get_legend()]
    return {lg.get_title().get_text(): [t.get_text() for t in lg.get_texts()]
            for lg in legends}


def plotted_values(ax):
    """The y of every point drawn with error bars on an Axes."""
    bars = [c for c in ax.containers if isinstance(c, ErrorbarContainer)]
    return np.concatenate([np.asarray(c.lines[0].get_ydata()) for c in bars])


def assert_picture(path, magic):
    with open(path, "rb") as f:
        assert f.read(len(magic)) == magic
    assert os.path.getsize(path) > 10000


def pdf_pages(path):
    with open(path, "rb") as f:
        return len(re.findall(rb"/Type\s*/Page\b", f.read()))


@pytest.mark.parametrize("path", few_corpus_files())
def test_corpus_file_plots(path, scratch):
    out = str(scratch / "plot.png")
    fig = oifits2.plot.plot(path, out)
    assert_picture(out, b"\x89PNG")
    assert len([ax for ax in fig.axes if ax.axison and ax.get_label() != "<colorbar>"]) >= 2


PANELS = {"uv coverage", "squared visibility", "squared visibility against wavelength",
          "visibility amplitude", "visibility phase", "closure phase", "triple amplitude"}


# (what the dataset lacks or holds, the panels shown, the x axis of the phase)
@pytest.mark.parametrize("change, shown, phase_x", [
    (None, PANELS, "wavelength (µm)"),
    ("no OI_VIS", PANELS - {"visibility amplitude", "visibility phase"}, None),
    ("T3AMP all NaN", PANELS - {"triple amplitude"}, "wavelength (µm)"),
    ("VISPHI flagged", PANELS - {"visibility phase"}, None),
    ("one channel", PANELS - {"squared visibility against wavelength"},
     "spatial frequency (Mλ)"),
])
def test_panels_follow_the_columns_present(change, shown, phase_x):
    ds = built(nwave=1 if change == "one channel" else 5, vis=change != "no OI_VIS")
    if change == "T3AMP all NaN":
        ds.t3[0].t3amp[:] = np.nan
    if change == "VISPHI flagged":
        ds.vis[0].visphi[:] = np.nan  # VISAMP still shown
    (found,) = sections(ds.plot()).values()
    assert set(found) == shown
    if phase_x:
        assert found["visibility phase"].get_xlabel() == phase_x


def test_every_point_has_an_error_bar():
    (found,) = sections(built().plot()).values()
    for title in PANELS - {"uv coverage"}:
        bars = [c for c in found[title].containers if isinstance(c, ErrorbarContainer)]
        assert bars and all(c.has_yerr for c in bars), title
        groups = TRIANGLES if title in ("closure phase", "triple amplitude") else BASELINES
        assert len(plotted_values(found[title])) == len(groups) * 5, title
        # each bar from value - error to value + error (0.02)
        values = np.asarray(bars[0].lines[0].get_ydata())
        ends = np.asarray(bars[0].lines[2][0].get_ydata()).reshape(-1, 3)[:, :2]
        assert np.allclose(ends, values[:, np.newaxis] + [-0.02, 0.02]), title


def test_flagged_values_left_out(sample):
    ds = built()
    ds.vis2[0].flag[0, :2] = True
    (found,) = sections(ds.plot()).values()
    assert len(plotted_values(found["squared visibility"])) == 6 * 5 - 2
    ds.vis2[0].flag[:] = True
    (found,) = sections(ds.plot()).values()
    assert "squared visibility" not in found
    ds = oifits2.read(sample)
    for t in ds.vis2:
        t.flag[:] = True
    assert all("squared visibility" not in p for p in sections(ds.plot()).values())


@pytest.mark.parametrize("wild", [36.0, -5.0])
def test_wild_point_is_outside_the_limits_and_noted(wild):
    ds = built()
    ds.vis2[0].vis2data[2, 4] = wild
    (found,) = sections(ds.plot()).values()
    for title in ("squared visibility", "squared visibility against wavelength"):
        ax = found[title]
        low, high = ax.get_ylim()
        assert low < 0.3 and high > 0.9 and not low < wild < high, title
        assert wild not in plotted_values(ax)
        assert any("1 point outside" in t.get_text() for t in ax.texts)
        assert len(ax.collections[-1].get_offsets()) == 1  # its mark on the edge
    # without a wild point every value is inside, and no note
    ax = sections(built().plot())["star — SC"]["squared visibility"]
    assert ax.get_ylim()[0] < 0.3 and ax.get_ylim()[1] > 0.9 and not ax.texts


def test_gravity_band_edges_do_not_flatten_the_visibilities():
    found = sections(oifits2.plot.plot(corpus_file(GRAVITY)))
    assert set(found) == {"tet01OriC — SPECTRO_FT", "tet01OriC — SPECTRO_SC"}
    ax = found["tet01OriC — SPECTRO_SC"]["squared visibility"]
    assert ax.get_ylim()[1] < 2 and ax.get_ylim()[0] > -1  # V² reaches 36 and -5 there
    assert any("outside" in t.get_text() for t in ax.texts)


def rename_stations(ds):
    ds.array[0].sta_name = ["A0", "", "C1", "D0"]


def drop_station(ds):
    ds.array[0].sta_index = np.array([1, 2, 3, 9], np.int16)


def drop_array(ds):
    ds.array[0].arrname = "ELSEWHERE"


# (change to the dataset, baseline entries, triangle entries)
@pytest.mark.parametrize("change, baselines, triangles", [
    (None, ["A0-B2", "A0-C1", "A0-D0", "B2-C1", "B2-D0", "C1-D0"],
     ["A0-B2-C1", "A0-B2-D0", "A0-C1-D0", "B2-C1-D0"]),
    (rename_stations, ["2-C1", "2-D0", "A0-2", "A0-C1", "A0-D0", "C1-D0"],
     ["A0-2-C1", "A0-2-D0", "A0-C1-D0", "2-C1-D0"]),
    (drop_station, ["A0-B2", "A0-C1", "A0-4", "B2-C1", "B2-4", "C1-4"],
     ["A0-B2-C1", "A0-B2-4", "A0-C1-4", "B2-C1-4"]),
    (drop_array, ["1-2", "1-3", "1-4", "2-3", "2-4", "3-4"],
     ["1-2-3", "1-2-4", "1-3-4", "2-3-4"]),
], ids=["STA_NAME", "empty STA_NAME", "station not in OI_ARRAY", "no OI_ARRAY"])
def test_legends_name_the_stations(change, baselines, triangles):
    ds = built()
    if change:
        change(ds)
    fig = ds.plot()
    labels = legend_labels(fig.subfigs[0])
    assert sorted(labels["baseline"]) == sorted(baselines)
    assert sorted(labels["triangle"]) == sorted(triangles)
    # each baseline's points in one colour of its own
    (found,) = sections(fig).values()
    colours = {c.get_label(): c.lines[0].get_color()
               for c in found["squared visibility"].containers}
    assert sorted(colours) == sorted(baselines) and len(set(colours.values())) == 6


def test_one_section_per_target_and_insname(scratch):
    ds = built(targets=("alpha", "beta", "gamma"), insnames=("SC", "FT"))
    expected = ["%s — %s" % (t, i) for i in ("SC", "FT") for t in ("alpha", "beta", "gamma")]
    found = sections(ds.plot())
    assert list(found) == expected
    assert all(len(plotted_values(p["squared visibility"])) == 6 * 5 for p in found.values())
    pages = oifits2.plot.figures(ds, "file.fits")
    assert [p.texts[0].get_text() for p in pages] == ["file.fits: " + e for e in expected]
    out = str(scratch / "sections.pdf")
    built(targets=("alpha", "beta"), insnames=("SC", "FT")).plot(out)
    assert pdf_pages(out) == 4
    picture = io.BytesIO()  # a file object gets the whole Figure
    oifits2.plot.plot(built(targets=("alpha", "beta")), picture)
    assert picture.getvalue().startswith(b"\x89PNG")


def test_phase_axes_are_labelled_deg_whatever_the_file_spells(scratch):
    path = str(scratch / "units.fits")
    built().write(path)
    with fits.open(path, mode="update") as hdus:
        for name, column in (("OI_T3", "T3PHI"), ("OI_VIS", "VISPHI")):
            header = hdus[name].header
            index = hdus[name].columns.names.index(column) + 1
            if name == "OI_T3":
                header["TUNIT%d" % index] = "DEGREES"
            else:
                del header["TUNIT%d" % index]
    (found,) = sections(oifits2.plot.plot(path)).values()
    assert found["closure phase"].get_ylabel() == "closure phase (deg)"
    assert found["visibility phase"].get_ylabel() == "phase (deg)"
    assert found["squared visibility"].get_ylabel() == "V²"


@pytest.mark.parametrize("nwave", [1, 5])
def test_no_colour_bar(nwave):
    fig = built(nwave=nwave).plot()
    assert not [ax for ax in fig.axes if ax.get_label() == "<colorbar>"]


# (the columns read, the sections drawn): a table that lacks its wavelengths
# or coordinates is left out with a warning; rows without TARGET_ID form a
# section of their own
@pytest.mark.filterwarnings("ignore:OI_")
@pytest.mark.parametrize("columns, titles", [
    (["VIS2DATA"], []),
    (["EFF_WAVE", "VIS2DATA", "UCOORD", "VCOORD"], ["no TARGET_ID — SAMPLE_H"]),
    (["EFF_WAVE", "VIS2DATA", "UCOORD", "VCOORD", "TARGET_ID"],
     ["TARGET_ID 2 — SAMPLE_H", "TARGET_ID 1 — SAMPLE_H"]),
])
def test_partial_read_plots_what_it_holds(sample, columns, titles):
    fig = oifits2.read(sample, columns=columns).plot()
    assert list(sections(fig)) == titles
    assert all(set(p) == {"uv coverage", "squared visibility",
                          "squared visibility against wavelength"}
               for p in sections(fig).values())


def test_empty_dataset_plots_a_note(scratch):
    out = str(scratch / "empty.pdf")
    fig = oifits2.Dataset().plot(out)
    with open(out, "rb") as f:
        assert f.read(4) == b"%PDF"
    assert any("no visibilities" in t.get_text() for ax in fig.axes for t in ax.texts)


def run_plot(*args, cwd):
    return subprocess.run([sys.executable, "-m", "oifits2.plot", *args], cwd=cwd,
                          capture_output=True, text=True)


def test_command_writes_png_and_pdf(sample, scratch):
    run = run_plot(sample, cwd=scratch)
    assert run.returncode == 0, run.stderr
    assert_picture(os.path.join(scratch, "sample.png"), b"\x89PNG")
    run = run_plot(sample, "-o", "out.pdf", cwd=scratch)
    assert run.returncode == 0, run.stderr
    assert_picture(os.path.join(scratch, "out.pdf"), b"%PDF")
    assert pdf_pages(os.path.join(scratch, "out.pdf")) == 2  # the sample's two targets


def test_command_reports_unreadable_file(scratch):
    run = run_plot("missing.fits", cwd=scratch)
    assert run.returncode == 1
    assert "missing.fits" in run.stderr and "Traceback" not in run.stderr
