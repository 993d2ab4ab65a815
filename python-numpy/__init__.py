"""OI-FITS files of either revision as numpy arrays.

    >>> import oifits2
    >>> ds = oifits2.read("data.fits")      # OSError with CFITSIO's messages
    >>> ds.tables                           # every table, in file order
    >>> v2 = ds.vis2[0]                     # the tables of one kind
    >>> v2.vis2data                         # (numrec, nwave) float64 over the C block
    >>> v2.masked("vis2data")               # flagged values masked
    >>> ds.write("copy.fits", overwrite=True)

Columns and keywords are attributes named as the C library's fields: the
FITS name in lower case, '-' as '_' (t.date_obs, t.sta_index).  Each
numeric column is a writable numpy array viewing the table's own memory;
text columns give str.  Absent items read as None; assigning one makes it
present.
"""
from . import _derived, _flat
from ._core import KINDS, Dataset, Table, TextColumn
from ._archive import index, query  # many files: oifits2.dask for batch work

__all__ = ["KINDS", "Dataset", "Table", "TextColumn", "read", "index", "query"]


def read(path, kinds=None, columns=None, threads=0):
    """The dataset of an OI-FITS file of either revision (a path: str,
    bytes or os.PathLike; a regular file); with kinds (e.g. ["OI_VIS2"] or
    "OI_VIS2") only the tables of those kinds, with columns (e.g.
    ["VISAMP"]) only those columns: such a dataset is partial and cannot be
    written.  threads > 1 (at most 64) decodes rows on that many threads;
    the GIL is released meanwhile."""
    return Dataset.read(path, kinds, columns, threads)


def _plot(self, out=None):
    """Quick-look figure of the dataset (see oifits2.plot.plot)."""
    from . import plot
    return plot.plot(self, out)


# The helpers written in Python become methods of the compiled classes.
for _name in _derived.TABLE_METHODS:
    setattr(Table, _name, getattr(_derived, _name))
Dataset.plot = _plot
Dataset.to_pandas = _flat.to_pandas
Dataset.to_astropy = _flat.to_astropy
del _name
