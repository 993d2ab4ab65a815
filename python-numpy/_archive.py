"""The archive index from Python: oifits2.index and oifits2.query."""
import math
import os

from . import _core


def _name(path):
    return os.fsencode(path)


def index(db, paths, threads=None):
    """Indexes files and folders (a path or a list of paths; folders
    searched for *.fits, *.oifits and *.fits.gz) into db, an SQLite file or
    a "postgresql://" URI, as `oifits index` does: unchanged files skipped,
    changed ones indexed again, gone ones dropped.  threads: files read at
    once (None: one per core).  Returns the counts (found, indexed,
    skipped, dropped, unreadable, granules) and the errors, one line for
    each file that could not be read; OSError when the database fails."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    return _core._index(_name(db), [_name(p) for p in paths], int(threads or 0))


def _range(value, name):
    if value is None:
        return None
    lo, hi = value
    lo = -math.inf if lo is None else float(lo)
    hi = math.inf if hi is None else float(hi)
    if not lo <= hi:
        raise ValueError("%s takes (min, max) with min <= max, not %r" % (name, value))
    return lo, hi


def query(db, target=None, near=None, wavelength=None, mjd=None, night=None,
          insname=None, baseline=None, category=None):
    """The granules of the index db that match every criterion given, as
    a pandas DataFrame with every column of the index (one row a granule:
    one target, night and INSNAME of a file), ordered by path, night,
    target and INSNAME.

    target: compared normalised (case, blanks, underscores ignored);
    near: (ra, dec, radius) in degrees, exact great-circle distance;
    wavelength (m), mjd, baseline (m): (min, max) ranges that overlap the
    granule's, None for an open end; night: the night's MJD; insname,
    category ("CAL", "SCI") as written."""
    import pandas
    if near is not None:
        near = tuple(float(x) for x in near)
        if len(near) != 3 or not (abs(near[1]) <= 90 and 0 <= near[2] <= 180):
            raise ValueError("near takes (ra, dec, radius) in degrees, not %r" % (near,))
    columns = _core._query(
        _name(db), target, near, _range(wavelength, "wavelength"), _range(mjd, "mjd"),
        None if night is None else int(night), insname, _range(baseline, "baseline"),
        category)
    return pandas.DataFrame(columns, columns=list(columns))
