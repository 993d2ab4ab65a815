"""Batch work over many OI-FITS files on Dask (Debian's python3-dask and
python3-distributed): a bag of datasets, one partition a file, read where
the work runs.

    >>> from dask.distributed import Client, LocalCluster
    >>> import oifits2.dask
    >>> client = Client(LocalCluster(n_workers=4))   # or Client("tcp://scheduler:8786")
    >>> bag = oifits2.dask.datasets(db="archive.db", target="HD 1234")
    >>> bag.map(lambda ds: len(ds.vis2)).sum().compute()

Datasets stay on the workers: map them to what is to come back (numbers,
arrays, DataFrames).  The flat tables of the files (Dataset.to_pandas, a
row per cell of each observable, with the file's path) make one dask
DataFrame:

    >>> df = oifits2.dask.flat(db="archive.db", wavelength=(2.0e-6, 2.4e-6))
    >>> df[~df.flag].groupby("target").value.mean().compute()
"""
import os

import dask
import dask.bag
import dask.dataframe
import numpy
import pandas

from . import _archive, read
from ._core import FLAT_COLUMNS


def paths(db, **criteria):
    """The files of the granules of the index db that match the criteria
    of oifits2.query, each once, in order."""
    found = _archive.query(db, **criteria)
    return list(dict.fromkeys(found["path"]))


def _files(files, db, criteria):
    if db is not None:
        if files is not None:
            raise ValueError("give files or db, not both")
        return paths(db, **criteria)
    if criteria:
        raise ValueError("criteria select from an index: give db")
    if files is None:
        raise ValueError("give files or db")
    return [os.fsdecode(f) for f in files]


def datasets(files=None, db=None, **criteria):
    """A dask bag of the datasets of the files (a list of paths), or of the
    files of an index's granules that match the criteria of oifits2.query
    (db and keywords); one partition a file, each read by oifits2.read on
    the worker that computes it."""
    names = _files(files, db, criteria)
    return dask.bag.from_sequence(names, npartitions=max(len(names), 1)).map(read)


# The pandas type of each flat column in every partition: integers as
# pandas' Int64, since Dataset.to_pandas gives one as Int64 only in a file
# where a cell of it is empty.
_TYPES = {"integer": "Int64", "real": numpy.float64, "float": numpy.float32,
          "bool": numpy.bool_, "text": object}


def _meta():
    columns = {"path": pandas.Series([], dtype=object)}
    for name, _unit, kind in FLAT_COLUMNS:
        columns[name] = pandas.Series([], dtype=_TYPES[kind])
    return pandas.DataFrame(columns)


def _flat_of(path):
    frame = read(path).to_pandas()
    for name, _unit, kind in FLAT_COLUMNS:
        if kind == "integer":
            frame[name] = frame[name].astype("Int64")
    frame.insert(0, "path", path)
    return frame


def flat(files=None, db=None, **criteria):
    """A dask DataFrame of the flat tables (Dataset.to_pandas) of the files
    (a list of paths), or of the files of an index's granules that match
    the criteria of oifits2.query (db and keywords): one partition a file,
    its rows after a column `path`, read on the worker that computes it."""
    names = _files(files, db, criteria)
    parts = [dask.delayed(_flat_of)(name) for name in names]
    meta = _meta()
    if not parts:
        return dask.dataframe.from_pandas(meta, npartitions=1)
    return dask.dataframe.from_delayed(parts, meta=meta)
