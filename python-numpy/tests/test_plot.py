"""Quick-look plots: files made from corpus files and the sample, from
Python and from the command line."""
import os
import subprocess
import sys

import pytest

import oifits2
import oifits2.plot
from conftest import corpus_files

# A few corpus files: fluxes, several instruments, many tables, OI_INSPOL.
FEW = ("mircx02330_oifits_viscal.fits", "2009-11-eps_Aur-avg5.oifits",
       "Multi_OIINSPOL_TESTV2.fits", "NGC5128_2005.oifits")


def few_corpus_files():
    files = [f for f in corpus_files() if os.path.basename(f) in FEW]
    if not files:
        return [pytest.param(None, marks=pytest.mark.skip("no corpus folder"))]
    return [pytest.param(f, id=os.path.basename(f)) for f in files]


def assert_picture(path, magic):
    with open(path, "rb") as f:
        assert f.read(len(magic)) == magic
    assert os.path.getsize(path) > 10000


@pytest.mark.parametrize("path", few_corpus_files())
def test_corpus_file_plots(path, scratch):
    out = str(scratch / "plot.png")
    fig = oifits2.plot.plot(path, out)
    assert_picture(out, b"\x89PNG")
    assert len([ax for ax in fig.axes if ax.axison and ax.get_label() != "<colorbar>"]) >= 2


def test_flagged_values_left_out(sample):
    ds = oifits2.read(sample)
    ds.vis2[0].flag[:] = True
    fig = ds.plot()
    v2 = next(ax for ax in fig.axes if ax.get_title() == "squared visibility")
    assert len(v2.collections[0].get_offsets()) == 0


def test_empty_dataset_plots_a_note(scratch):
    out = str(scratch / "empty.pdf")
    oifits2.Dataset().plot(out)
    with open(out, "rb") as f:
        assert f.read(4) == b"%PDF"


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


def test_command_reports_unreadable_file(scratch):
    run = run_plot("missing.fits", cwd=scratch)
    assert run.returncode == 1
    assert "missing.fits" in run.stderr and "Traceback" not in run.stderr
