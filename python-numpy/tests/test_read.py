"""Reading: every corpus file against astropy's reading of it, and the
errors for files that cannot be read."""
import errno
import os
import warnings

import numpy as np
import pytest
from astropy.io import fits

import oifits2
from conftest import corpus_params

warnings.simplefilter("ignore")  # astropy's notes on odd headers


def astropy_column(hdu, name):
    """The cells of a column as astropy reads them (FLUX is FLUXDATA)."""
    names = {n.upper(): n for n in hdu.columns.names}
    if hdu.name == "OI_FLUX" and name == "FLUXDATA" and "FLUXDATA" not in names:
        name = "FLUX"
    return hdu.data[names[name]]


def fits_name(field):
    return field.upper().replace("DATE_OBS", "DATE-OBS")


def same_column(ours, theirs, numrec):
    if isinstance(ours, oifits2.TextColumn):
        return list(ours) == [str(s).rstrip() for s in theirs]
    theirs = np.asarray(theirs)
    if ours.dtype == np.complex64:  # astropy gives (re, im) pairs as complex
        theirs = theirs.astype(np.complex64)
    return np.array_equal(ours, theirs.reshape(ours.shape).astype(ours.dtype),
                          equal_nan=ours.dtype.kind in "fc")


@pytest.mark.parametrize("path", corpus_params())
def test_corpus_file_reads_as_astropy_does(path):
    ds = oifits2.read(path)
    with fits.open(path, memmap=False) as hdus:
        oi_hdus = [i + 1 for i, h in enumerate(hdus) if h.name in oifits2.KINDS]
        assert [t.hdu for t in ds.tables] == oi_hdus
        for t in ds.tables:
            hdu = hdus[t.hdu - 1]
            assert t.extname == hdu.name
            assert t.revision == hdu.header.get("OI_REVN", t.revision)
            assert t.numrec == len(hdu.data)
            for field in t.columns:
                assert same_column(getattr(t, field),
                                   astropy_column(hdu, fits_name(field)),
                                   t.numrec), field
            for field in t.keywords:
                value = hdu.header[fits_name(field)]
                assert getattr(t, field) == (value.rstrip() if isinstance(value, str)
                                             else value), field


@pytest.mark.parametrize("path", corpus_params())
def test_corpus_file_round_trip(path, scratch):
    ds = oifits2.read(path)
    copy_path = str(scratch / "copy.fits")
    ds.write(copy_path)
    copy = oifits2.read(copy_path)
    assert [repr(t) for t in copy.tables] == [repr(t) for t in ds.tables]
    for a, b in zip(ds.tables, copy.tables):
        for field in a.columns:
            x, y = getattr(a, field), getattr(b, field)
            assert (list(x) == list(y) if isinstance(x, oifits2.TextColumn)
                    else np.array_equal(x, y, equal_nan=x.dtype.kind in "fc")), field


@pytest.mark.parametrize("kinds", [["OI_VIS2"], ["OI_T3", "OI_ARRAY"], []])
def test_reading_some_kinds_gives_those_tables_in_file_order(sample, kinds):
    whole = oifits2.read(sample)
    some = oifits2.read(sample, kinds)
    assert [repr(t) for t in some.tables] == [repr(t) for t in whole.tables
                                              if t.extname in kinds]
    if "OI_VIS2" in kinds:
        assert np.array_equal(some.vis2[0].vis2data, whole.vis2[0].vis2data)


def test_reading_an_unknown_kind_raises_valueerror(sample):
    with pytest.raises(ValueError, match="OI_NOPE"):
        oifits2.read(sample, ["OI_NOPE"])


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


def truncated_sample(scratch, sample):
    with open(sample, "rb") as f:
        return write_bytes(scratch / "truncated.fits", f.read()[:2880 * 3 + 100])


BAD_FILES = {
    "empty": lambda scratch, sample: write_bytes(scratch / "empty.fits", b""),
    "not FITS": lambda scratch, sample: write_bytes(scratch / "text.fits",
                                                    b"not a FITS file\n" * 300),
    "truncated": truncated_sample,
}


@pytest.mark.parametrize("make", BAD_FILES.values(), ids=BAD_FILES.keys())
@pytest.mark.parametrize("kinds", [None, ["OI_VIS"]], ids=["whole", "OI_VIS"])
def test_bad_file_raises_oserror_naming_it(make, kinds, scratch, sample):
    path = make(scratch, sample)
    with pytest.raises(OSError) as error:
        oifits2.read(path, kinds)
    message = str(error.value)
    assert path in message and "status" in message
    assert "/proc/self/fd" not in message  # the name CFITSIO was given


@pytest.mark.parametrize("kinds", [None, ["OI_VIS"]], ids=["whole", "OI_VIS"])
def test_missing_file_raises_filenotfounderror_naming_it(kinds, scratch):
    path = str(scratch / "no-such-file.fits")
    with pytest.raises(FileNotFoundError) as error:
        oifits2.read(path, kinds)
    assert error.value.errno == errno.ENOENT and error.value.filename == path
    assert path in str(error.value)


def test_write_refuses_existing_file_unless_asked(sample, scratch):
    ds = oifits2.read(sample)
    path = scratch / "copy.fits"
    ds.write(path)
    with pytest.raises(OSError, match="copy.fits"):
        ds.write(path)
    ds.write(path, overwrite=True)
    assert len(oifits2.read(path).tables) == len(ds.tables)


def test_write_to_missing_folder_raises_oserror(sample, scratch):
    with pytest.raises(OSError, match="no-folder"):
        oifits2.read(sample).write(os.path.join(str(scratch), "no-folder", "x.fits"))


@pytest.mark.parametrize("threads", [2, 8])
def test_reading_on_threads_gives_the_same_dataset(sample, threads):
    whole, threaded = oifits2.read(sample), oifits2.read(sample, threads=threads)
    assert [repr(t) for t in threaded.tables] == [repr(t) for t in whole.tables]
    assert list(threaded.notes) == list(whole.notes)
    for a, b in zip(whole.tables, threaded.tables):
        for field in a.columns:
            x, y = getattr(a, field), getattr(b, field)
            assert (list(x) == list(y) if isinstance(x, oifits2.TextColumn)
                    else np.array_equal(x, y, equal_nan=x.dtype.kind in "fc")), field


PARTS = [
    (["OI_VIS"], ["VISAMP"]),
    (None, ["VISAMP", "FLAG"]),
    (["OI_VIS2", "OI_T3"], None),
    ([], None),
]


@pytest.mark.parametrize("kinds,columns", PARTS, ids=["visamp", "two_columns", "two_kinds",
                                                      "no_kind"])
def test_reading_in_part_gives_what_was_asked_and_is_not_written(sample, scratch, kinds,
                                                                 columns):
    whole = oifits2.read(sample)
    part = oifits2.read(sample, kinds, columns, threads=4)
    assert part.partial and not whole.partial
    kept = [t for t in whole.tables if kinds is None or t.extname in kinds]
    assert [(t.extname, t.hdu) for t in part.tables] == [(t.extname, t.hdu) for t in kept]
    for a, b in zip(kept, part.tables):
        assert b.columns == [c for c in a.columns if columns is None or c.upper() in columns]
        for field in b.columns:
            x, y = getattr(a, field), getattr(b, field)
            assert (list(x) == list(y) if isinstance(x, oifits2.TextColumn)
                    else np.array_equal(x, y, equal_nan=x.dtype.kind in "fc")), field
    with pytest.raises(OSError, match="read in part"):
        part.write(str(scratch / "part.fits"))
    assert not (scratch / "part.fits").exists()


@pytest.mark.parametrize("threads", [-1, 65])
def test_reading_on_too_few_or_many_threads_raises_valueerror(sample, threads):
    with pytest.raises(ValueError, match="read options.*threads"):
        oifits2.read(sample, threads=threads)
