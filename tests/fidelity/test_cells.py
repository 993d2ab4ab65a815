"""A plain convert keeps each column's stored format and every cell.

Each case is one small table made with astropy in a format the standard
does not name (D where it names E, E where it names D, other integer
widths, text wider or narrower than the standard's, text longer than the
model's 70 characters, scaled values, double complex); astropy reads the
file and its convert, which must agree on every column's TFORM, TSCAL,
TZERO and TNULL, on the row length and on every cell.
"""
import json
import subprocess

import numpy as np
import pytest
from astropy.io import fits

import harness


def col(name, form, values):
    return fits.Column(name=name, format=form, array=np.array(values))


LONG_NAME = "A" * 40 + " and the rest of a target's name, past seventy characters"

CASES = {
    # The float column holds 1.6000000009999998e-06 rounded to 32 bits.
    "float stored as D": ("OI_WAVELENGTH", [
        col("EFF_WAVE", "D", [1.6000000009999998e-06, 2.2e-6]),
        col("EFF_BAND", "1D", [1.0000000001e-08, 3e-8])], {"INSNAME": "SC"}),
    "double stored as E": ("OI_TARGET", [
        col("TARGET_ID", "I", [1, 2]),
        col("RAEP0", "E", np.array([10.5, 1e-3], dtype=np.float32)),
        col("DECEP0", "1E", np.array([-3.25, 7.1], dtype=np.float32))], {}),
    "TARGET_ID beyond I stored as J": ("OI_TARGET", [
        col("TARGET_ID", "J", [1, 40001])], {}),
    "integers in B and K": ("OI_ARRAY", [
        col("TEL_NAME", "3A", ["AT1", "AT2"]),
        col("STA_INDEX", "K", [3, 5]),
        col("DIAMETER", "E", [1.8, 1.8])], {"ARRNAME": "VLTI", "FRAME": "GEOCENTRIC"}),
    "TARGET_ID in B": ("OI_TARGET", [
        col("TARGET_ID", "B", np.array([1, 200], dtype=np.uint8))], {}),
    "text longer than 70 characters": ("OI_TARGET", [
        col("TARGET_ID", "I", [1, 2]),
        col("TARGET", "100A", [LONG_NAME, "short"])], {}),
    "text narrower and wider than the standard's": ("OI_TARGET", [
        col("TARGET_ID", "I", [1, 2]),
        col("TARGET", "8A", ["HD 1234", "X"]),
        col("VELTYP", "7A", ["LSR", "LSR"]),
        col("SPECTYP", "32A", ["G2V", ""])], {}),
    "text padded with blanks and with NUL bytes": ("OI_ARRAY", [
        col("TEL_NAME", "5A", np.array([b"AT1  ", b"AT2"], dtype="S5")),
        col("STA_NAME", "4A", np.array([b"A0", b"G1  "], dtype="S4")),
        col("STA_INDEX", "I", [1, 2])], {"ARRNAME": "VLTI", "FRAME": "GEOCENTRIC"}),
    # Stored values as given, read as 1 and 40000, 10.000001 and 10.5.
    "scaled integers and doubles": ("OI_TARGET", [
        col("TARGET_ID", "I", np.array([-32767, 7232], dtype=np.int16)),
        col("RAEP0", "J", np.array([1, 500000], dtype=np.int32))],
        {"TZERO1": 32768, "TSCAL2": 1e-6, "TZERO2": 10.0}),
    "double complex": ("OI_INSPOL", [
        col("TARGET_ID", "I", [1]),
        col("JXX", "2M", [[1.0000000001 + 2j, 0.1 - 0.3j]]),
        col("JYY", "2C", np.array([[1 + 1j, 2 - 2j]], dtype=np.complex64))],
        {"NPOL": 2, "ARRNAME": "VLTI", "ORIENT": "NORTH", "MODEL": "m"}),
    "TNULL of an integer column": ("OI_TARGET", [
        col("TARGET_ID", "I", [1, -1])], {"TNULL1": -1}),
    "scalar column stored with two values": ("OI_VIS2", [
        col("TARGET_ID", "I", [1]),
        col("INT_TIME", "2D", [[1.5, 2.5]]),
        col("VIS2DATA", "1D", [0.5])], {"INSNAME": "SC"}),
    "per-channel column of another repeat": ("OI_VIS2", [
        col("TARGET_ID", "I", [1]),
        col("VIS2DATA", "3D", [[0.1, 0.2, 0.3]]),
        col("VIS2ERR", "2D", [[0.01, 0.02]])], {"INSNAME": "SC"}),
}


def column_form(hdu, name):
    i = hdu.columns.names.index(name) + 1
    return tuple(hdu.header.get(key + str(i)) for key in ("TFORM", "TSCAL", "TZERO", "TNULL"))


def raw_cells(hdu, name):
    return np.ndarray.__getitem__(hdu.data, name)


@pytest.mark.parametrize("case", CASES)
def test_cells_and_formats_kept(tmp_path, case):
    extname, columns, keys = CASES[case]
    table = fits.BinTableHDU.from_columns(columns, name=extname)
    table.header["OI_REVN"] = 2 if extname != "OI_INSPOL" else 1
    for key, value in keys.items():
        table.header[key] = value
    src, dst = harness.roundtrip([fits.PrimaryHDU(), table], tmp_path)
    with fits.open(src) as a, fits.open(dst) as b:
        ha, hb = a[1], b[1]
        assert hb.header["NAXIS1"] == ha.header["NAXIS1"]
        assert hb.columns.names == ha.columns.names
        for name in ha.columns.names:
            assert column_form(hb, name) == column_form(ha, name), name
            assert harness.same_values(hb.data[name], ha.data[name]), name
            assert harness.same_values(raw_cells(hb, name), raw_cells(ha, name)), name


def test_long_text_note_says_the_model_holds_its_start(tmp_path):
    extname, columns, _ = CASES["text longer than 70 characters"]
    path = harness.write([fits.PrimaryHDU(), fits.BinTableHDU.from_columns(columns, name=extname)],
                         tmp_path / "long.fits")
    run = subprocess.run([harness.TOOL, "dump", str(path)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert ("OI_TARGET (HDU 2): a text cell longer than 70 characters: the model holds its "
            "first 70, the whole text is kept and written back") in json.loads(run.stdout)["notes"]
