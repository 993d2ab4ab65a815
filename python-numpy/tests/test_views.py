"""Columns as numpy views of the tables' memory: sharing, lifetime,
dtypes and shapes, writing back, and the values refused."""
import gc

import numpy as np
import pytest
from astropy.io import fits

import oifits2

# (kind, column, dtype, shape from numrec and nwave) over the sample file.
SAMPLE_COLUMNS = [
    ("vis2", "vis2data", np.float64, lambda n, w: (n, w)),
    ("vis2", "flag", np.bool_, lambda n, w: (n, w)),
    ("vis2", "sta_index", np.int32, lambda n, w: (n, 2)),
    ("vis2", "ucoord", np.float64, lambda n, w: (n,)),
    ("t3", "sta_index", np.int32, lambda n, w: (n, 3)),
    ("t3", "t3phi", np.float64, lambda n, w: (n, w)),
    ("array", "staxyz", np.float64, lambda n, w: (n, 3)),
    ("array", "diameter", np.float32, lambda n, w: (n,)),
    ("wavelength", "eff_wave", np.float32, lambda n, w: (n,)),
    ("target", "target_id", np.int32, lambda n, w: (n,)),
]


@pytest.mark.parametrize("kind, name, dtype, shape", SAMPLE_COLUMNS,
                         ids=["%s.%s" % c[:2] for c in SAMPLE_COLUMNS])
def test_column_dtype_shape_and_shared_memory(sample, kind, name, dtype, shape):
    t = getattr(oifits2.read(sample), kind)[0]
    a, b = getattr(t, name), getattr(t, name)
    assert a.dtype == dtype and a.shape == shape(t.numrec, t.nwave)
    assert a.flags.writeable and not a.flags.owndata
    assert np.shares_memory(a, b)


def test_views_of_built_tables_have_matrix_and_complex_shapes():
    ds = oifits2.Dataset()
    vis = ds.add_table("OI_VIS", 3, 5)
    pol = ds.add_table("OI_INSPOL", 2, 4)
    assert vis.add("visrefmap").shape == (3, 5, 5)
    assert vis.visrefmap.dtype == np.bool_
    assert pol.jxx.shape == (2, 4) and pol.jxx.dtype == np.complex64


def test_view_outlives_the_dataset_name(sample):
    ds = oifits2.read(sample)
    data = ds.vis2[0].vis2data
    expected = data.copy()
    del ds
    gc.collect()
    oifits2.read(sample).vis2[0].vis2data[:] = -1  # memory reused if freed
    assert np.array_equal(data, expected)
    table = data.base
    assert table.dataset.vis2[0] == table


def test_changed_values_are_written(sample, scratch):
    ds = oifits2.read(sample)
    v2 = ds.vis2[0]
    v2.vis2data[1, 2] = 0.75
    v2.flag[0, :] = True
    ds.target[0].target[1] = "renamed"
    v2.insname = "OTHER"
    ds.wavelength[0].insname = "OTHER"
    v2.vis2err = np.full((v2.numrec, v2.nwave), 0.5, np.float32)  # cast up
    path = scratch / "changed.fits"
    ds.write(path)
    with fits.open(path) as hdus:
        assert hdus["OI_VIS2"].data["VIS2DATA"][1, 2] == 0.75
        assert hdus["OI_VIS2"].data["FLAG"][0].all()
        assert np.all(hdus["OI_VIS2"].data["VIS2ERR"] == 0.5)
        assert hdus["OI_VIS2"].header["INSNAME"] == "OTHER"
        assert hdus["OI_TARGET"].data["TARGET"][1] == "renamed"
    again = oifits2.read(path)
    assert again.lookup_wavelength("OTHER") == again.wavelength[0]


def test_keywords_read_and_removed(sample):
    v2 = oifits2.read(sample).vis2[0]
    assert v2.corrname is None
    v2.corrname = "C1"
    assert v2.corrname == "C1" and "corrname" in v2.keywords
    v2.corrname = None
    assert "corrname" not in v2.keywords


def full(shape, dtype):
    return lambda t: np.zeros(shape(t), dtype)


# (column, value made from the table, what the message names)
BAD_VALUES = [
    ("vis2data", lambda t: np.zeros(t.numrec), "shape"),
    ("vis2data", lambda t: np.zeros((t.nwave, t.numrec)), "shape"),
    ("vis2data", lambda t: np.zeros((t.numrec, t.nwave), np.complex128), "complex"),
    ("vis2data", lambda t: np.full((t.numrec, t.nwave), "x"), "<U1"),
    ("flag", lambda t: np.zeros((t.numrec, t.nwave), np.int8), "int8"),
    ("sta_index", lambda t: np.zeros((t.numrec, 2)), "float64"),
    ("sta_index", lambda t: np.zeros((t.numrec, 3), np.int32), "shape"),
    ("ucoord", lambda t: [1.0], "shape"),
]


@pytest.mark.parametrize("name, make, named", BAD_VALUES,
                         ids=["%s-%d" % (c[0], i) for i, c in enumerate(BAD_VALUES)])
def test_bad_arrays_are_refused_unchanged(sample, name, make, named):
    v2 = oifits2.read(sample).vis2[0]
    before = getattr(v2, name).copy()
    with pytest.raises(ValueError, match=named):
        setattr(v2, name, make(v2))
    assert np.array_equal(getattr(v2, name), before)


BAD_ITEMS = [
    ("target", lambda t: "one string", ValueError),
    ("target", lambda t: ["only one"], ValueError),
    ("target", lambda t: ["x" * 71] * t.numrec, ValueError),
    ("target_id", lambda t: object(), ValueError),
    ("no_such_column", lambda t: 1, AttributeError),
]


@pytest.mark.parametrize("name, make, error", BAD_ITEMS,
                         ids=["%s-%d" % (c[0], i) for i, c in enumerate(BAD_ITEMS)])
def test_bad_text_and_items_are_refused(sample, name, make, error):
    t = oifits2.read(sample).target[0]
    with pytest.raises(error):
        setattr(t, name, make(t))


def test_text_column_reads_as_str_and_rejects_long_cells(sample):
    names = oifits2.read(sample).target[0].target
    assert names.tolist() == list(names) and all(isinstance(s, str) for s in names)
    assert np.asarray(names).dtype.kind == "U"
    with pytest.raises(ValueError):
        names[0] = "x" * 71
    with pytest.raises(IndexError):
        names[len(names)]
