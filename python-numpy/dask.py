"""Batch work over many OI-FITS files on Dask (Debian's python3-dask and
python3-distributed): a bag of datasets, one partition a file, read where
the work runs.

    >>> from dask.distributed import Client, LocalCluster
    >>> import oifits2.dask
    >>> client = Client(LocalCluster(n_workers=4))   # or Client("tcp://scheduler:8786")
    >>> bag = oifits2.dask.datasets(db="archive.db", target="HD 1234")
    >>> bag.map(lambda ds: len(ds.vis2)).sum().compute()

Datasets stay on the workers: map them to what is to come back (numbers,
arrays, DataFrames).
"""
import dask.bag

from . import _archive, read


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
    return list(files)


def datasets(files=None, db=None, **criteria):
    """A dask bag of the datasets of the files (a list of paths), or of the
    files of an index's granules that match the criteria of oifits2.query
    (db and keywords); one partition a file, each read by oifits2.read on
    the worker that computes it."""
    names = _files(files, db, criteria)
    return dask.bag.from_sequence(names, npartitions=max(len(names), 1)).map(read)
