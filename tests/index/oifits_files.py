"""Small OIFITS 2 files for the index, written with astropy alone: targets
where a test wants them, an array placed at a longitude (or not placed),
and OI_VIS2 rows at the times a test wants."""
import math

import numpy as np
from astropy.io import fits

WAVES = np.array([2.0e-6, 2.2e-6, 2.4e-6], dtype=np.float32)
BANDS = np.array([1e-7, 1e-7, 1e-7], dtype=np.float32)


def _col(name, fmt, values, unit=None):
    return fits.Column(name=name, format=fmt, array=values, unit=unit)


def _table(extname, columns, keys=()):
    hdu = fits.BinTableHDU.from_columns(columns)
    hdu.header["EXTNAME"] = extname
    hdu.header["OI_REVN"] = 2
    for key, value in keys:
        hdu.header[key] = value
    return hdu


def _targets(targets):
    n = len(targets)
    z = [0.0] * n
    return _table("OI_TARGET", [
        _col("TARGET_ID", "I", [t[0] for t in targets]),
        _col("TARGET", "16A", [t[1] for t in targets]),
        _col("RAEP0", "D", [t[2] for t in targets], "deg"),
        _col("DECEP0", "D", [t[3] for t in targets], "deg"),
        _col("EQUINOX", "E", [2000.0] * n, "yr"),
        _col("RA_ERR", "D", z, "deg"), _col("DEC_ERR", "D", z, "deg"),
        _col("SYSVEL", "D", z, "m/s"), _col("VELTYP", "8A", ["LSR"] * n),
        _col("VELDEF", "8A", ["OPTICAL"] * n),
        _col("PMRA", "D", z, "deg/yr"), _col("PMDEC", "D", z, "deg/yr"),
        _col("PMRA_ERR", "D", z, "deg/yr"), _col("PMDEC_ERR", "D", z, "deg/yr"),
        _col("PARALLAX", "E", z, "deg"), _col("PARA_ERR", "E", z, "deg"),
        _col("SPECTYP", "16A", ["G2V"] * n),
        _col("CATEGORY", "3A", [t[4] for t in targets])])


def _array(longitude):
    """GEOCENTRIC at `longitude` degrees east, or with no centre (None)."""
    r = 6378137.0
    x = y = 0.0
    if longitude is not None:
        x, y = r * math.cos(math.radians(longitude)), r * math.sin(math.radians(longitude))
    return _table("OI_ARRAY", [
        _col("TEL_NAME", "16A", ["T1", "T2", "T3"]),
        _col("STA_NAME", "16A", ["S1", "S2", "S3"]),
        _col("STA_INDEX", "I", [1, 2, 3]),
        _col("DIAMETER", "E", [1.0] * 3, "m"),
        _col("STAXYZ", "3D", np.zeros((3, 3)), "m"),
        _col("FOV", "D", [1.0] * 3, "arcsec"),
        _col("FOVTYPE", "6A", ["FWHM"] * 3)],
        [("ARRNAME", "TESTARR"), ("FRAME", "GEOCENTRIC"),
         ("ARRAYX", x), ("ARRAYY", y), ("ARRAYZ", 0.0)])


def write(path, targets=((1, "HD 1234", 10.0, -20.0, "SCI"),), rows=None,
          longitude=-118.0, insname="TESTINS_K"):
    """targets: (id, name, ra, dec, category); rows: (target_id, mjd,
    (u, v), flags of the 3 channels) of OI_VIS2."""
    if rows is None:
        rows = [(1, 60000.2, (30.0, 40.0), (False, False, True))]
    n = len(rows)
    primary = fits.PrimaryHDU()
    for key, value in [("DATE", "2026-12-21"), ("CONTENT", "OIFITS2"), ("ORIGIN", "tests"),
                       ("TELESCOP", "TEST"), ("INSTRUME", "TESTINS"), ("OBSERVER", "me"),
                       ("PROG_ID", "0123"), ("DATE-OBS", "2023-02-25"), ("OBJECT", "MULTI"),
                       ("INSMODE", "K"), ("REFERENC", "none"), ("PROCSOFT", "astropy"),
                       ("OBSTECH", "TEST")]:
        primary.header[key] = value
    wave = _table("OI_WAVELENGTH", [_col("EFF_WAVE", "E", WAVES, "m"),
                                    _col("EFF_BAND", "E", BANDS, "m")],
                  [("INSNAME", insname)])
    vis2 = _table("OI_VIS2", [
        _col("TARGET_ID", "I", [r[0] for r in rows]),
        _col("TIME", "D", [0.0] * n, "s"),
        _col("MJD", "D", [r[1] for r in rows], "day"),
        _col("INT_TIME", "D", [10.0] * n, "s"),
        _col("VIS2DATA", "3D", np.full((n, 3), 0.5)),
        _col("VIS2ERR", "3D", np.full((n, 3), 0.01)),
        _col("UCOORD", "D", [r[2][0] for r in rows], "m"),
        _col("VCOORD", "D", [r[2][1] for r in rows], "m"),
        _col("STA_INDEX", "2I", np.array([[1, 2]] * n)),
        _col("FLAG", "3L", np.array([r[3] for r in rows], dtype=bool))],
        [("DATE-OBS", "2023-02-25"), ("ARRNAME", "TESTARR"), ("INSNAME", insname)])
    fits.HDUList([primary, _targets(targets), _array(longitude), wave, vis2]).writeto(
        path, overwrite=True)
