"""oifits2.dask on a distributed.LocalCluster of two worker processes: the
bag of datasets and the DataFrame of flat tables of an index's files."""
import os

import pytest

oifits2 = pytest.importorskip("oifits2")  # built with numpy and pybind11 only
import oifits2.dask  # noqa: E402

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with cluster, distributed.Client(cluster) as c:
        yield c


def test_a_bag_and_a_dataframe_over_the_index(client, db):
    corpus = os.environ["OIFITS_CORPUS"].split(":")
    oifits2.index(db, corpus)
    paths = oifits2.dask.paths(db, wavelength=(2.0e-6, 2.4e-6))
    assert paths and paths == sorted(set(paths))

    bag = oifits2.dask.datasets(db=db, wavelength=(2.0e-6, 2.4e-6))
    assert bag.npartitions == len(paths)
    rows = bag.map(lambda ds: sum(t.numrec for t in ds.vis2)).compute()
    assert rows == [sum(t.numrec for t in oifits2.read(p).vis2) for p in paths]

    some = paths[:4]
    frame = oifits2.dask.flat(some)
    assert frame.npartitions == len(some)
    local = [oifits2.read(p).to_pandas() for p in some]
    assert len(frame) == sum(len(f) for f in local)
    counts = frame.groupby("path").value.count().compute()
    assert {p: int(counts[p]) for p in some} == {
        p: int(f.value.count()) for p, f in zip(some, local)}
    assert list(frame.columns)[:2] == ["path", "hdu"]
    with pytest.raises(ValueError):
        oifits2.dask.datasets(some, db=db)
