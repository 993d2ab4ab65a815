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
import hashlib as _hashlib
import os as _os
import stat as _stat
from . import _derived, _flat
from ._core import KINDS, Dataset, Table, TextColumn, _merge
from ._archive import index, query  # many files: oifits2.dask for batch work

__all__ = ["KINDS", "Dataset", "Table", "TextColumn", "merge", "read", "index", "query"]


def read(path, kinds=None, columns=None, threads=0):
    """The dataset of an OI-FITS file of either revision (a path: str,
    bytes or os.PathLike; a regular file); with kinds (e.g. ["OI_VIS2"] or
    "OI_VIS2") only the tables of those kinds, with columns (e.g.
    ["VISAMP"]) only those columns: such a dataset is partial and cannot be
    written.  threads > 1 (at most 64) decodes rows on that many threads;
    the GIL is released meanwhile."""
    return Dataset.read(path, kinds, columns, threads)


def _file_bytes(path):
    """The bytes of the regular file at path (never a device or FIFO)."""
    fd = _os.open(path, _os.O_RDONLY | getattr(_os, "O_NONBLOCK", 0))
    with open(fd, "rb") as f:
        mode = _os.fstat(fd).st_mode
        if _stat.S_ISDIR(mode):
            raise IsADirectoryError(21, "Is a directory", path)
        if not _stat.S_ISREG(mode):
            raise OSError("cannot read %s: not a regular file (a device, FIFO or socket)"
                          % _os.fsdecode(path))
        return f.read()


def merge(datasets_or_paths, separation=1.0, rename=False):
    """Merges datasets, or the files at paths (str, bytes or os.PathLike),
    into a new dataset: (dataset, notes).  Targets of one name within
    `separation` arcsec are one target (TARGET_ID 1..N as first seen); a
    name beyond it raises ValueError unless rename=True names it NAME_2.
    Instruments, arrays and correlations are joined or renamed and every
    reference follows; HISTORY names each file with the SHA-256 of its
    bytes.  The datasets given are not changed; a partial one is refused
    (ValueError)."""
    items = []
    for given in datasets_or_paths:
        if isinstance(given, Dataset):
            items.append((given, None, None))
            continue
        path = _os.fspath(given)
        content = _file_bytes(path)
        try:
            dataset = Dataset.from_bytes(content)
        except OSError as error:
            raise OSError("cannot read %s: %s" % (_os.fsdecode(path), error)) from None
        items.append((dataset, _os.fsencode(path), _hashlib.sha256(content).hexdigest()))
    return _merge(items, float(separation), bool(rename))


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
