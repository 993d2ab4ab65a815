"""A plain convert keeps a header as the file had it: long-string values
whole, text that needs more than one card, keyword and column-card
comments, the order of cards and columns, the text of real values,
one-dimensional TDIMs, a file's own column names, and rows of a table whose
rows hold no bytes."""
import subprocess

import numpy as np
import pytest
from astropy.io import fits

import harness


def card(image):
    return fits.Card.fromstring(image)


def wavelength(order=("EFF_WAVE", "EFF_BAND"), tdim=False, unit="m"):
    arrays = {"EFF_WAVE": np.array([[1.5e-6, 1.6e-6, 1.7e-6]], dtype="f4"),
              "EFF_BAND": np.array([[1e-8, 1e-8, 2e-8]], dtype="f4")}
    cols = [fits.Column(name=n, format="3E", unit=unit, array=arrays[n]) for n in order]
    hdu = fits.BinTableHDU.from_columns(cols, name="OI_WAVELENGTH")
    hdu.header["OI_REVN"] = (2, "revision of the table definition")
    hdu.header["INSNAME"] = ("SPECTRO", "the instrument's name")
    if tdim:
        hdu.header.insert("TUNIT1", ("TDIM1", "(3)", "one axis"), after=True)
    return hdu


def flux(name="FLUX"):
    cols = [fits.Column(name="TARGET_ID", format="1I", array=np.array([1, 2], dtype="i2")),
            fits.Column(name="MJD", format="1D", unit="day", array=np.array([5.8e4, 5.8e4])),
            fits.Column(name=name, format="2D", array=np.ones((2, 2))),
            fits.Column(name="FLUXERR", format="2D", array=np.ones((2, 2))),
            fits.Column(name="FLAG", format="2L", array=np.zeros((2, 2), dtype=bool))]
    hdu = fits.BinTableHDU.from_columns(cols, name="OI_FLUX")
    hdu.header["OI_REVN"] = 1
    hdu.header["DATE-OBS"] = "2016-06-23"
    hdu.header["INSNAME"] = ("SPECTRO", "the instrument's name")
    hdu.header["CALSTAT"] = ("C", "calibrated")
    return hdu


def primary(**cards):
    hdu = fits.PrimaryHDU()
    for key, value in cards.items():
        hdu.header[key] = value
    return hdu


def long_values():
    """Model keywords as CONTINUE long strings, CALSTAT after one."""
    table = flux()
    table.header["INSNAME"] = ("I" * 75 + "END", "a long instrument name")
    return [primary(OBJECT=("O" * 84 + "Z", "a long object name"),
                    ORIGIN="x" * 69), table]


def interleaved():
    """EXTNAME after keywords, TFORM before TTYPE, keywords among column cards."""
    hdu = wavelength()
    header = hdu.header
    extname = header.cards["EXTNAME"]
    del header["EXTNAME"]
    header.insert("TFIELDS", extname, after=True)
    del header["INSNAME"]
    header.insert("TFIELDS", ("INSNAME", "SPECTRO", "placed first"), after=True)
    ttype = header.cards["TTYPE2"]
    del header["TTYPE2"]
    header.insert("TFORM2", ttype, after=True)
    header.insert("TUNIT1", ("HISTORY", "between the columns"), after=True)
    return [primary(), hdu]


def real_text():
    """Real values as the file spells them, a comment on every model keyword."""
    cols = [fits.Column(name="STA_INDEX", format="1I", array=np.array([1], dtype="i2")),
            fits.Column(name="DIAMETER", format="1E", unit="m", array=np.array([1.8], "f4")),
            fits.Column(name="STAXYZ", format="3D", unit="m", array=np.zeros((1, 3)))]
    hdu = fits.BinTableHDU.from_columns(cols, name="OI_ARRAY")
    header = hdu.header
    header["OI_REVN"] = 1
    header["ARRNAME"] = ("VLTI", "array name")
    header["FRAME"] = ("GEOCENTRIC", "coordinate frame")
    header.append(card("ARRAYX  =              4.0E+03 / [m] array centre"))
    header.append(card("ARRAYY  =                 -0.0 / [m] array centre"))
    header.append(card("ARRAYZ  =   1.234567890123E+01 / [m] array centre"))
    return [primary(), hdu]


def columns_reordered():
    """Columns in another order than the standard's, a kept one between."""
    hdu = wavelength(order=("EFF_BAND", "EFF_WAVE"))
    cols = hdu.columns + fits.ColDefs([fits.Column(name="EXTRA", format="1J",
                                                   array=np.array([7], dtype="i4"))])
    table = fits.BinTableHDU.from_columns(fits.ColDefs([cols[0], cols[2], cols[1]]),
                                          header=hdu.header, name="OI_WAVELENGTH")
    return [primary(), table]


def text_fits():
    """Text that needs more than one card, and that fills one exactly."""
    return [primary(OBJECT="q" * 68, ORIGIN="'" * 40, TELESCOP="t" * 70),
            wavelength(unit="u" * 70)]


CASES = {
    "long_values": long_values,
    "interleaved": interleaved,
    "real_text": real_text,
    "tdim_one_axis": lambda: [primary(), wavelength(tdim=True)],
    "columns_reordered": columns_reordered,
    "flux_named_flux": lambda: [primary(), flux()],
    "text_fits": text_fits,
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_plain_convert_keeps_the_header(tmp_path, name):
    src, dst = harness.roundtrip(CASES[name](), tmp_path)
    harness.assert_same_file(src, dst)


def test_long_value_read_whole_and_not_attached_elsewhere(tmp_path):
    src, dst = harness.roundtrip(long_values(), tmp_path)
    with fits.open(dst) as f:
        assert f[0].header["OBJECT"] == "O" * 84 + "Z"
        assert f[1].header["INSNAME"] == "I" * 75 + "END"
        assert f[1].header["CALSTAT"] == "C"


def test_a_table_brought_to_a_revision_takes_the_layout_names(tmp_path):
    src = harness.write([primary(), flux()], tmp_path / "in.fits")
    dst = tmp_path / "out.fits"
    # The fixture lacks what revision 2 requires: --force writes it anyway.
    run = harness.convert(src, dst, "--revision", "2", "--force")
    assert run.returncode == 0, run.stderr
    with fits.open(dst) as f:
        assert f["OI_FLUX"].columns.names == ["TARGET_ID", "MJD", "FLUXDATA", "FLUXERR", "FLAG"]


def rows_without_bytes(path):
    """An OI_ARRAY of three rows and no columns: NAXIS1 = 0, NAXIS2 = 3."""
    header = fits.Header([("XTENSION", "BINTABLE"), ("BITPIX", 8), ("NAXIS", 2),
                          ("NAXIS1", 0), ("NAXIS2", 3), ("PCOUNT", 0), ("GCOUNT", 1),
                          ("TFIELDS", 0), ("EXTNAME", "OI_ARRAY"), ("OI_REVN", 1),
                          ("ARRNAME", "VLTI")])
    path.write_bytes(fits.PrimaryHDU().header.tostring().encode() + header.tostring().encode())
    return path


def test_rows_without_bytes_are_kept(tmp_path):
    src = rows_without_bytes(tmp_path / "in.fits")
    dst = tmp_path / "out.fits"
    run = harness.convert(src, dst)
    assert run.returncode == 0, run.stderr
    harness.assert_same_file(src, dst)
    with fits.open(dst) as f:
        assert f["OI_ARRAY"].header["NAXIS2"] == 3
