"""A small OIFITS 2 file written with astropy alone, holding every table
that a cut must keep true: OI_VIS with RVIS/IVIS, VISREFMAP and CORRINDX_*,
OI_VIS2, OI_T3, OI_FLUX, the OI_CORR they index and an OI_INSPOL, at an
array 118 degrees west of Greenwich (nights end after the UT date does)."""
import math

import numpy as np
from astropy.io import fits

NWAVE = 4
WAVES = np.array([1.5e-6, 1.6e-6, 1.7e-6, 1.8e-6], dtype=np.float32)
# Rows of OI_VIS and OI_VIS2: MJDs around the local night 59999 at -118
# degrees (floor(MJD - 118/360 - 0.5)): the first three in it, the last not.
MJDS = [59999.97, 60000.45, 60000.56, 60001.30]
LONGITUDE = -118.0


def col(name, fmt, values, unit=None, dim=None):
    return fits.Column(name=name, format=fmt, array=values, unit=unit, dim=dim)


def primary():
    h = fits.Header()
    for key, value in [("ORIGIN", "tests"), ("DATE", "2026-12-21"),
                       ("DATE-OBS", "2023-02-25T23:16:48"), ("CONTENT", "OIFITS2"),
                       ("TELESCOP", "TEST"), ("INSTRUME", "TESTINS"), ("OBSERVER", "me"),
                       ("OBJECT", "MULTI"), ("INSMODE", "LOW"), ("REFERENC", "none"),
                       ("PROG_ID", "0"), ("PROCSOFT", "astropy"), ("OBSTECH", "TEST")]:
        h[key] = value
    return fits.PrimaryHDU(header=h)


def table(extname, columns, keys):
    hdu = fits.BinTableHDU.from_columns(columns)
    hdu.header["EXTNAME"] = extname
    for key, value in keys:
        hdu.header[key] = value
    return hdu


def targets():
    n = 2
    return table("OI_TARGET", [
        col("TARGET_ID", "I", [1, 2]), col("TARGET", "16A", ["ALPHA", "BETA"]),
        col("RAEP0", "D", [10.0, 20.0], "deg"), col("DECEP0", "D", [-5.0, 30.0], "deg"),
        col("EQUINOX", "E", [2000.0] * n, "yr"),
        col("RA_ERR", "D", [0.0] * n, "deg"), col("DEC_ERR", "D", [0.0] * n, "deg"),
        col("SYSVEL", "D", [0.0] * n, "m/s"), col("VELTYP", "8A", ["LSR"] * n),
        col("VELDEF", "8A", ["OPTICAL"] * n),
        col("PMRA", "D", [0.0] * n, "deg/yr"), col("PMDEC", "D", [0.0] * n, "deg/yr"),
        col("PMRA_ERR", "D", [0.0] * n, "deg/yr"), col("PMDEC_ERR", "D", [0.0] * n, "deg/yr"),
        col("PARALLAX", "E", [0.0] * n, "deg"), col("PARA_ERR", "E", [0.0] * n, "deg"),
        col("SPECTYP", "16A", ["G2V", "K0III"])], [("OI_REVN", 2)])


def array(longitude=LONGITUDE):
    r = 6378137.0
    lon = math.radians(longitude)
    n = 3
    return table("OI_ARRAY", [
        col("TEL_NAME", "16A", ["T1", "T2", "T3"]), col("STA_NAME", "16A", ["S1", "S2", "S3"]),
        col("STA_INDEX", "I", [1, 2, 3]), col("DIAMETER", "E", [1.0] * n, "m"),
        col("STAXYZ", "3D", np.zeros((n, 3)), "m"), col("FOV", "D", [1.0] * n, "arcsec"),
        col("FOVTYPE", "6A", ["FWHM"] * n)],
        [("OI_REVN", 2), ("ARRNAME", "TESTARR"), ("FRAME", "GEOCENTRIC"),
         ("ARRAYX", r * math.cos(lon)), ("ARRAYY", r * math.sin(lon)), ("ARRAYZ", 0.0)])


def wavelength():
    return table("OI_WAVELENGTH", [col("EFF_WAVE", "E", WAVES, "m"),
                                   col("EFF_BAND", "E", np.full(NWAVE, 1e-7, np.float32), "m")],
                 [("OI_REVN", 2), ("INSNAME", "TESTINS")])


def data_keys(corrname=True):
    keys = [("OI_REVN", 2), ("DATE-OBS", "2023-02-25"), ("ARRNAME", "TESTARR"),
            ("INSNAME", "TESTINS")]
    return keys + [("CORRNAME", "TESTCORR")] if corrname else keys


def per_channel(rows, base):
    return np.array([[base + 0.01 * r + 0.001 * c for c in range(NWAVE)] for r in range(rows)])


def vis(rows=4):
    n, w = rows, NWAVE
    refmap = np.zeros((n, w, w), dtype=bool)
    refmap[:, :, 0] = True  # every channel referred to the first
    refmap[:, 1, 2] = True
    f = f"{w}D"
    return table("OI_VIS", [
        col("TARGET_ID", "I", [1, 2, 1, 2][:n]), col("TIME", "D", np.zeros(n), "s"),
        col("MJD", "D", MJDS[:n], "day"), col("INT_TIME", "D", [5.0] * n, "s"),
        col("VISAMP", f, per_channel(n, 0.5)), col("VISAMPERR", f, np.full((n, w), 0.05)),
        col("CORRINDX_VISAMP", "J", 1 + np.arange(n) * w),
        col("VISPHI", f, per_channel(n, 10.0), "deg"),
        col("VISPHIERR", f, np.full((n, w), 1.0), "deg"),
        col("CORRINDX_VISPHI", "J", 1 + 16 + np.arange(n) * w),
        col("VISREFMAP", f"{w * w}L", refmap.reshape(n, w * w), dim=f"({w},{w})"),
        col("RVIS", f, per_channel(n, 0.3)), col("RVISERR", f, np.full((n, w), 0.01)),
        col("CORRINDX_RVIS", "J", 1 + 32 + np.arange(n) * w),
        col("IVIS", f, per_channel(n, 0.2)), col("IVISERR", f, np.full((n, w), 0.01)),
        col("CORRINDX_IVIS", "J", 1 + 48 + np.arange(n) * w),
        col("UCOORD", "D", [10.0, 20.0, 30.0, 40.0][:n], "m"),
        col("VCOORD", "D", [0.0, 5.0, -5.0, 10.0][:n], "m"),
        col("STA_INDEX", "2I", [[1, 2], [2, 3], [1, 3], [1, 2]][:n]),
        col("FLAG", f"{w}L", np.zeros((n, w), dtype=bool))],
        data_keys() + [("AMPTYP", "absolute"), ("PHITYP", "differential")])


def vis2(rows=4):
    n, w = rows, NWAVE
    values = per_channel(n, 0.6)
    errors = np.full((n, w), 0.02)
    errors[0, 3] = np.nan  # an error that fails any signal-to-noise threshold
    values[1, 2] = 0.001  # low signal to noise
    return table("OI_VIS2", [
        col("TARGET_ID", "I", [1, 1, 2, 2][:n]), col("TIME", "D", np.zeros(n), "s"),
        col("MJD", "D", MJDS[:n], "day"), col("INT_TIME", "D", [5.0] * n, "s"),
        col("VIS2DATA", f"{w}D", values), col("VIS2ERR", f"{w}D", errors),
        col("CORRINDX_VIS2DATA", "J", 1 + 4 * w * 4 + np.arange(n) * w),
        col("UCOORD", "D", [10.0, 20.0, 30.0, 40.0][:n], "m"),
        col("VCOORD", "D", [0.0, 5.0, -5.0, 10.0][:n], "m"),
        col("STA_INDEX", "2I", [[1, 2], [2, 3], [1, 3], [1, 2]][:n]),
        col("FLAG", f"{w}L", np.zeros((n, w), dtype=bool))], data_keys())


def t3(rows=2):
    n, w = rows, NWAVE
    return table("OI_T3", [
        col("TARGET_ID", "I", [1, 2][:n]), col("TIME", "D", np.zeros(n), "s"),
        col("MJD", "D", MJDS[:n], "day"), col("INT_TIME", "D", [5.0] * n, "s"),
        col("T3AMP", f"{w}D", per_channel(n, 0.1)), col("T3AMPERR", f"{w}D", np.full((n, w), 0.01)),
        col("T3PHI", f"{w}D", per_channel(n, 5.0), "deg"),
        col("T3PHIERR", f"{w}D", np.full((n, w), 1.0), "deg"),
        # Baselines of 10, 20 and 30 m (first row) and 10, 40, 50 m (second).
        col("U1COORD", "D", [10.0, 10.0][:n], "m"), col("V1COORD", "D", [0.0, 0.0][:n], "m"),
        col("U2COORD", "D", [20.0, 40.0][:n], "m"), col("V2COORD", "D", [0.0, 0.0][:n], "m"),
        col("STA_INDEX", "3I", [[1, 2, 3], [1, 2, 3]][:n]),
        col("FLAG", f"{w}L", np.zeros((n, w), dtype=bool))], data_keys(corrname=False))


def flux(rows=2):
    n, w = rows, NWAVE
    return table("OI_FLUX", [
        col("TARGET_ID", "I", [1, 2][:n]), col("MJD", "D", MJDS[:n], "day"),
        col("INT_TIME", "D", [5.0] * n, "s"),
        col("FLUXDATA", f"{w}D", per_channel(n, 100.0), "Jy"),
        col("FLUXERR", f"{w}D", np.full((n, w), 1.0), "Jy"),
        col("STA_INDEX", "I", [1, 2][:n]),
        col("FLAG", f"{w}L", np.zeros((n, w), dtype=bool))],
        [("OI_REVN", 1), ("DATE-OBS", "2023-02-25"), ("INSNAME", "TESTINS"),
         ("ARRNAME", "TESTARR"), ("CALSTAT", "C"), ("FOV", 1.0), ("FOVTYPE", "FWHM")])


def corr():
    """Correlations among the OI_VIS and OI_VIS2 elements: each element
    with its next channel (i, i+1), and VISAMP channel 0 with channel 3."""
    ndata = 4 * NWAVE * 4 + 4 * NWAVE  # 4 VIS columns and VIS2DATA
    pairs = [(i, i + 1) for i in range(1, ndata) if i % NWAVE != 0]
    pairs.append((1, 4))
    i, j = zip(*pairs)
    return table("OI_CORR", [col("IINDX", "J", i), col("JINDX", "J", j),
                             col("CORR", "D", np.linspace(0.1, 0.5, len(pairs)))],
                 [("OI_REVN", 1), ("CORRNAME", "TESTCORR"), ("NDATA", ndata)])


def inspol():
    n, w = 1, NWAVE
    jones = (np.arange(n * w).reshape(n, w) + 1j * np.arange(n * w).reshape(n, w)).astype(np.complex64)
    return table("OI_INSPOL", [
        col("TARGET_ID", "I", [1]), col("INSNAME", "16A", ["TESTINS"]),
        col("MJD_OBS", "D", [MJDS[0]], "day"), col("MJD_END", "D", [MJDS[-1]], "day"),
        col("JXX", f"{w}C", jones), col("JYY", f"{w}C", jones),
        col("JXY", f"{w}C", jones * 0), col("JYX", f"{w}C", jones * 0),
        col("STA_INDEX", "I", [1])],
        [("OI_REVN", 1), ("DATE-OBS", "2023-02-25"), ("NPOL", 2), ("ARRNAME", "TESTARR"),
         ("ORIENT", "NORTH"), ("MODEL", "TEST")])


def write(path, longitude=LONGITUDE, with_array=True):
    """The whole file at path; without the array, nights fall back to UT."""
    hdus = [primary(), targets()] + ([array(longitude)] if with_array else []) + \
        [wavelength(), vis(), vis2(), t3(), flux(), corr(), inspol()]
    fits.HDUList(hdus).writeto(path, overwrite=True)
    return str(path)
