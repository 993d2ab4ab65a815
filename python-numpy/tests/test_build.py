"""Datasets built from numpy arrays, revision copies, pickling, repr."""
import pickle

import numpy as np
import pytest
from astropy.io import fits

import oifits2


def built_dataset():
    ds = oifits2.Dataset()
    target = ds.add_table("OI_TARGET", 1)
    target.target = ["star"]
    target.target_id = np.array([1])
    array = ds.add_table("OI_ARRAY", 2)
    array.arrname, array.frame = "ARR", "GEOCENTRIC"
    array.sta_name, array.tel_name = ["S1", "S2"], ["T1", "T2"]
    array.sta_index = np.array([1, 2], np.int32)
    wave = ds.add_table("OI_WAVELENGTH", 3)
    wave.insname = "INS"
    wave.eff_wave = np.array([1.5e-6, 1.6e-6, 1.7e-6])
    vis2 = ds.add_table("OI_VIS2", 4, 3)
    vis2.insname, vis2.arrname, vis2.date_obs = "INS", "ARR", "2024-01-01"
    vis2.target_id = np.ones(4, np.int32)
    vis2.vis2data = np.arange(12.0).reshape(4, 3)
    vis2.ucoord, vis2.vcoord = np.full(4, 30.0), np.full(4, 40.0)
    vis2.sta_index = np.tile(np.array([1, 2], np.int32), (4, 1))
    return ds


def test_built_dataset_is_written_as_given(scratch):
    path = scratch / "built.fits"
    built_dataset().write(path)
    with fits.open(path) as hdus:
        assert [h.name for h in hdus[1:]] == ["OI_TARGET", "OI_ARRAY",
                                              "OI_WAVELENGTH", "OI_VIS2"]
        assert hdus["OI_VIS2"].header["OI_REVN"] == 2
        assert np.array_equal(hdus["OI_VIS2"].data["VIS2DATA"],
                              np.arange(12.0).reshape(4, 3))
        assert list(hdus["OI_ARRAY"].data["STA_NAME"]) == ["S1", "S2"]
        assert np.allclose(hdus["OI_WAVELENGTH"].data["EFF_WAVE"], [1.5e-6, 1.6e-6, 1.7e-6])


def test_new_table_is_zero_filled_with_required_columns():
    t = oifits2.Dataset().add_table("OI_T3", 2, 5, revision=1)
    assert t.revision == 1 and "t3phi" in t.columns and t.corrindx_t3phi is None
    assert not t.t3phi.any() and t.t3phi.shape == (2, 5)
    added = t.add("corrindx_t3phi")
    assert added.dtype == np.int32 and added.shape == (2,) and not added.any()


@pytest.mark.parametrize("args", [("OI_NOPE", 1), ("OI_VIS2", -1, 3),
                                  ("OI_VIS2", 1, 3, 7), ("OI_FLUX", 1, 3, 2)])
def test_tables_that_cannot_be_made_raise_valueerror(args):
    with pytest.raises(ValueError):
        oifits2.Dataset().add_table(*args)


def test_optional_column_added_on_assignment():
    vis = oifits2.Dataset().add_table("OI_VIS", 2, 3)
    assert vis.rvis is None
    vis.rvis = np.ones((2, 3))
    assert "rvis" in vis.columns and vis.rvis.sum() == 6


def test_to_revision_copies_and_lists_what_is_lost():
    ds = built_dataset()
    flux = ds.add_table("OI_FLUX", 1, 3)
    flux.fluxdata[:] = 2
    one, lines = ds.to_revision(1)
    assert [t.revision for t in one.tables] == [1, 1, 1, 1, 1]
    assert one.flux[0].fluxdata.sum() == 6  # kept, as revision-1 files in use keep it
    assert any("OI_FLUX" in line for line in lines)
    assert ds.flux[0].fluxdata.sum() == 6  # the source is untouched
    with pytest.raises(ValueError):
        ds.to_revision(3)


def test_pickle_round_trip_keeps_values():
    ds = built_dataset()
    ds.vis2[0].flag[2, 1] = True
    copy = pickle.loads(pickle.dumps(ds))
    assert [repr(t) for t in copy.tables] == [repr(t) for t in ds.tables]
    assert np.array_equal(copy.vis2[0].vis2data, ds.vis2[0].vis2data)
    assert copy.vis2[0].flag[2, 1] and not np.shares_memory(
        copy.vis2[0].vis2data, ds.vis2[0].vis2data)


def test_repr_is_short():
    ds = built_dataset()
    assert repr(ds) == ("<oifits2.Dataset: 1 OI_TARGET, 1 OI_ARRAY, "
                        "1 OI_WAVELENGTH, 1 OI_VIS2>")
    assert repr(ds.vis2[0]) == ("<OI_VIS2 rev 2, 4 rows x 3 channels, "
                                "insname='INS', arrname='ARR'>")
    assert repr(oifits2.Dataset()) == "<oifits2.Dataset: no tables>"


def test_lookups_as_in_c():
    ds = built_dataset()
    assert ds.lookup_target(1) == (ds.target[0], 0)
    assert ds.lookup_target(9) is None
    assert ds.lookup_array("ARR") == ds.array[0] and ds.lookup_array("X") is None
    assert ds.lookup_wavelength("INS") == ds.wavelength[0]
    assert ds.lookup_corr("C") is None


def test_derived_values():
    ds = built_dataset()
    v2 = ds.vis2[0]
    length, angle = v2.baseline()
    assert np.allclose(length, 50) and np.allclose(angle, np.degrees(np.arctan2(30, 40)))
    u, v = v2.spatial_frequency()
    assert u.shape == (4, 3) and np.allclose(u[:, 0], 30 / 1.5e-6)
    assert np.allclose(v2.frequency()[:, 2], 50 / np.float32(1.7e-6))
    assert v2.station_names(0) == ("S1", "S2")
    v2.flag[1, 1] = True
    m = v2.masked("vis2data")
    assert m.count() == 11 and np.shares_memory(m.data, v2.vis2data)


def test_triangle_longest_baseline():
    t3 = oifits2.Dataset().add_table("OI_T3", 2, 1)
    t3.u1coord, t3.v1coord = np.array([3.0, 0.0]), np.array([4.0, 1.0])
    t3.u2coord, t3.v2coord = np.array([3.0, 5.0]), np.array([-4.0, 0.0])
    # AB = (3, 4) and (0, 1); BC = (3, -4) and (5, 0); AC = (6, 0) and (5, 1)
    assert np.allclose(t3.longest_baseline(), [6.0, np.hypot(5, 1)])
    assert t3.baseline()[0].shape == (3, 2)


@pytest.mark.parametrize("call", [
    lambda ds: ds.vis2[0].wavelengths() if setattr(ds.vis2[0], "insname", "X") is None else 0,
    lambda ds: ds.vis2[0].station_names(0) if setattr(ds.vis2[0], "arrname", "X") is None else 0,
    lambda ds: ds.target[0].uv(),
    lambda ds: ds.vis2[0].masked("ucoord"),
], ids=["no wavelength table", "no array table", "no baselines", "not per channel"])
def test_derived_values_missing_their_tables_raise(call):
    with pytest.raises((LookupError, ValueError)):
        call(built_dataset())
