"""Hostile calls: file names that stay paths, targets left unharmed, values
a column cannot hold, objects made without __init__, absurd sizes,
exceptions that keep their message, and the GIL released around reads and
writes.  Calls that could crash or block run in a child process
(conftest.run_child), whose timeout fails a test that would hang."""
import errno
import gzip
import os
import shutil
import stat
import sys
import threading
import time

import numpy as np
import pytest

import oifits2
from conftest import run_child

WRITE = "oifits2.read(sample).write(name, overwrite=overwrite)"


def tables(path):
    return [repr(t) for t in oifits2.read(path).tables]


def snapshot(folder):
    """Every entry under the folder: its type, mode and bytes (a link: where
    it points), so that a test sees anything changed, added or left."""
    entries = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            content = (os.readlink(path) if stat.S_ISLNK(st.st_mode) else
                       open(path, "rb").read() if stat.S_ISREG(st.st_mode) else None)
            entries[os.path.relpath(path, folder)] = (stat.S_IFMT(st.st_mode),
                                                      stat.S_IMODE(st.st_mode), content)
    return entries


def devnull_state():
    st = os.stat(os.devnull)
    return stat.S_ISCHR(st.st_mode), st.st_rdev


# --- Names CFITSIO would read as its own syntax --------------------------------

# (name, the file CFITSIO would have taken instead, or None)
LITERAL_NAMES = [
    ("!o.fits", "o.fits"),
    ("b[1].fits", "b"),
    ("e.fits[compress]", "e.fits"),
    ("f.fits(t.fits)", "f.fits"),
    ("mem://o.fits", None),
    ("stdout", None),
    ("-", None),
    ("o.fits.gz", None),
    (" lead.fits", "lead.fits"),
    ("~", None),
]


def prepare(folder, name, decoy):
    if decoy:
        (folder / decoy).write_bytes(b"decoy")
    if name.startswith("mem:"):
        (folder / "mem:").mkdir()


@pytest.mark.parametrize("overwrite", [False, True], ids=["new", "overwrite"])
@pytest.mark.parametrize("name, decoy", LITERAL_NAMES, ids=[n for n, _ in LITERAL_NAMES])
def test_write_takes_the_name_as_a_path(sample, tmp_path, name, decoy, overwrite):
    prepare(tmp_path, name, decoy)
    if overwrite:
        (tmp_path / name).write_bytes(b"old")
    result = run_child(WRITE, cwd=tmp_path, sample=sample, name=name, overwrite=overwrite)
    assert result["error"] is None, result
    assert tables(str(tmp_path / name)) == tables(sample)
    if decoy:
        assert (tmp_path / decoy).read_bytes() == b"decoy"
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".oifits-")]


@pytest.mark.parametrize("name, decoy", LITERAL_NAMES, ids=[n for n, _ in LITERAL_NAMES])
def test_read_takes_the_name_as_a_path(sample, tmp_path, name, decoy):
    prepare(tmp_path, name, decoy)
    shutil.copy(sample, tmp_path / name)
    code = "out['tables'] = [repr(t) for t in oifits2.read(name).tables]"
    result = run_child(code, cwd=tmp_path, name=name)
    assert result["error"] is None and result["tables"] == tables(sample), result


# --- Targets that are refused, and left as they were ---------------------------

def make_file(folder):
    (folder / "kept.fits").write_bytes(b"kept")
    return "kept.fits"


def make_fifo(folder):
    os.mkfifo(folder / "fifo")
    return "fifo"


def make_null_link(folder):
    os.symlink(os.devnull, folder / "null")
    return "null"


def make_folder(folder):
    (folder / "dir").mkdir()
    (folder / "dir" / "inside.fits").write_bytes(b"kept")
    return "dir"


def make_bracket_file(folder):
    (folder / "b").write_bytes(b"decoy")
    (folder / "b[1].fits").write_bytes(b"kept")
    return "b[1].fits"


FULL = "oifits2.read(sample)"
PARTIAL = "oifits2.read(sample, 'OI_VIS2')"  # never written

# (id, make the target (gives its name), dataset, overwrite, error)
REFUSED_WRITES = [
    ("existing file", make_file, FULL, False, "FileExistsError"),
    ("FIFO", make_fifo, FULL, False, "OSError"),
    ("FIFO overwrite", make_fifo, FULL, True, "OSError"),
    ("link to a device", make_null_link, FULL, True, "OSError"),
    ("folder", make_folder, FULL, True, "IsADirectoryError"),
    ("folder with slash", lambda f: make_folder(f) + "/", FULL, True, "IsADirectoryError"),
    ("failed write over a file", make_bracket_file, PARTIAL, True, "OSError"),
    ("missing folder", lambda f: "no-folder/x.fits", FULL, True, "FileNotFoundError"),
    ("empty name", lambda f: "", FULL, False, "FileNotFoundError"),
    ("NUL in the name", lambda f: make_file(f) + "\0x", FULL, True, "ValueError"),
    ("not a path", lambda f: 3, FULL, False, "TypeError"),
]


@pytest.mark.parametrize("make, dataset, overwrite, error",
                         [c[1:] for c in REFUSED_WRITES], ids=[c[0] for c in REFUSED_WRITES])
def test_refused_write_leaves_the_target_unharmed(sample, tmp_path, make, dataset, overwrite,
                                                  error):
    name = make(tmp_path)
    before, device = snapshot(tmp_path), devnull_state()
    code = "%s.write(name, overwrite=overwrite)" % dataset
    result = run_child(code, cwd=tmp_path, sample=sample, name=name, overwrite=overwrite)
    assert result["error"] == error and result["message"], result
    assert snapshot(tmp_path) == before and devnull_state() == device


def test_replaced_file_keeps_its_permission_bits(sample, tmp_path):
    path = tmp_path / "old.fits"
    for mode in (0o640, 0o604):
        path.write_bytes(b"old")
        os.chmod(path, mode)
        oifits2.read(sample).write(path, overwrite=True)
        assert stat.S_IMODE(os.stat(path).st_mode) == mode
        assert tables(str(path)) == tables(sample)


def make_gzip_beside(folder, sample):
    with open(sample, "rb") as f, gzip.open(folder / "s.fits.gz", "wb") as out:
        out.write(f.read())
    return "s.fits"


# (id, make what is there (gives the name read), error)
REFUSED_READS = [
    ("extension of a file there", lambda f, s: shutil.copy(s, f / "s.fits") and "s.fits[1]",
     "FileNotFoundError"),
    ("compressed file beside", make_gzip_beside, "FileNotFoundError"),
    ("standard input", lambda f, s: "-", "FileNotFoundError"),
    ("memory", lambda f, s: "mem://x", "FileNotFoundError"),
    ("FIFO", lambda f, s: make_fifo(f), "OSError"),
    ("link to a device", lambda f, s: make_null_link(f), "OSError"),
    ("folder", lambda f, s: make_folder(f), "IsADirectoryError"),
    ("NUL in the name", lambda f, s: shutil.copy(s, f / "s.fits") and "s.fits\0",
     "ValueError"),
    ("not a path", lambda f, s: None, "TypeError"),
]


@pytest.mark.parametrize("make, error", [c[1:] for c in REFUSED_READS],
                         ids=[c[0] for c in REFUSED_READS])
def test_refused_read_leaves_what_is_there(sample, tmp_path, make, error):
    name = make(tmp_path, sample)
    before, device = snapshot(tmp_path), devnull_state()
    result = run_child("oifits2.read(name)", cwd=tmp_path, name=name)
    assert result["error"] == error and result["message"], result
    assert snapshot(tmp_path) == before and devnull_state() == device


def test_paths_of_every_type_read_and_write(sample, tmp_path):
    import pathlib
    raw = os.fsencode(str(tmp_path)) + b"/\xff\xfe.fits"  # not UTF-8
    oifits2.read(pathlib.Path(sample)).write(raw)
    assert os.path.exists(raw)
    assert [repr(t) for t in oifits2.read(raw).tables] == tables(sample)
    oifits2.read(os.fsencode(sample)).write(tmp_path / "path.fits")
    assert tables(str(tmp_path / "path.fits")) == tables(sample)


# --- Exceptions that say what went wrong -----------------------------------------

def test_missing_bytes_name_gives_filenotfounderror_with_its_name(tmp_path):
    raw = os.fsencode(str(tmp_path)) + b"/\xff-missing.fits"
    with pytest.raises(FileNotFoundError) as error:
        oifits2.read(raw)
    assert error.value.errno == errno.ENOENT and error.value.filename == raw
    assert str(error.value)


def test_messages_naming_undecodable_files_are_kept(sample, tmp_path):
    raw = os.fsencode(str(tmp_path)) + b"/\xff.fits"
    with open(raw, "wb") as f:
        f.write(b"not a FITS file\n" * 300)
    with pytest.raises(OSError) as error:
        oifits2.read(raw)
    assert "\ufffd.fits" in str(error.value) and "status" in str(error.value)
    with pytest.raises(OSError, match="(?s)\ufffd.fits.*read in part"):
        oifits2.read(sample, "OI_VIS2").write(raw, overwrite=True)


# (call, error, what the message names)
BAD_ARGUMENTS = [
    (lambda s: oifits2.read(s, 3), TypeError, "kinds"),
    (lambda s: oifits2.read(s, [b"OI_VIS2"]), TypeError, "kinds"),
    (lambda s: oifits2.read(s, "OI_NOPE"), ValueError, "OI_NOPE.*OI_VIS2"),
    (lambda s: oifits2.read(s, columns=7), TypeError, "columns"),
    (lambda s: oifits2.read(s, threads="2"), TypeError, "threads"),
    (lambda s: oifits2.read(s, threads=2**70), ValueError, "threads"),
    (lambda s: oifits2.Dataset().add_table("OI_VIS2", "3"), TypeError, "numrec"),
    (lambda s: oifits2.Dataset().add_table("OI_VIS2", 1, 1.5), TypeError, "nwave"),
]


@pytest.mark.parametrize("call, error, named", BAD_ARGUMENTS,
                         ids=[str(i) for i in range(len(BAD_ARGUMENTS))])
def test_bad_arguments_raise_with_a_sentence(sample, call, error, named):
    with pytest.raises(error, match=named):
        call(sample)


@pytest.mark.parametrize("kinds, columns", [("OI_VIS2", None), (["OI_VIS"], "VISAMP")])
def test_a_single_str_is_one_name(sample, kinds, columns):
    ds = oifits2.read(sample, kinds, columns)
    assert {t.extname for t in ds.tables} == {kinds if isinstance(kinds, str) else kinds[0]}
    if columns:
        assert ds.vis[0].columns == ["visamp"]


# --- Values a column cannot hold ---------------------------------------------------

def fill(t):
    """Nonzero values in every numeric column present, to see them kept."""
    for name in t.columns:
        view = getattr(t, name)
        if isinstance(view, np.ndarray):
            view[...] = 1
    return t


# (kind, item, value made from the table, error)
BAD_VALUES = [
    ("OI_VIS2", "target_id", lambda t: [1, 2**32 + 1], OverflowError),
    ("OI_VIS2", "target_id", lambda t: [1, -2**31 - 1], OverflowError),
    ("OI_VIS2", "target_id", lambda t: np.array([1, 2**64 - 1], np.uint64), OverflowError),
    ("OI_VIS2", "corrindx_vis2data", lambda t: [0, 2**40], OverflowError),  # absent
    ("OI_ARRAY", "diameter", lambda t: [1.0, 1e39], OverflowError),
    ("OI_ARRAY", "diameter", lambda t: [-1e39, 1.0], OverflowError),
    ("OI_INSPOL", "jxx", lambda t: np.full((2, 3), 1e39 + 0j), OverflowError),
    ("OI_TARGET", "category", lambda t: ["SCI", "a\0b"], ValueError),  # absent
    ("OI_TARGET", "target", lambda t: ["ok", "x" * 71], ValueError),
    ("OI_VIS", "amporder", lambda t: 2**40, OverflowError),  # absent
    ("OI_CORR", "ndata", lambda t: 2**31, OverflowError),
    ("OI_VIS2", "insname", lambda t: "a\0b", ValueError),
]


def state(t, name):
    value = getattr(t, name)
    value = value.copy() if isinstance(value, np.ndarray) else (
        value if value is None or isinstance(value, (int, str)) else list(value))
    return t.columns, t.keywords, value


@pytest.mark.parametrize("kind, name, make, error", BAD_VALUES,
                         ids=["%s.%s-%d" % (c[0], c[1], i) for i, c in enumerate(BAD_VALUES)])
def test_values_that_do_not_fit_are_refused_unchanged(kind, name, make, error):
    t = fill(oifits2.Dataset().add_table(kind, 2, 3))
    before = state(t, name)
    with pytest.raises(error, match=name.upper()):
        setattr(t, name, make(t))
    after = state(t, name)
    assert after[:2] == before[:2]
    assert np.array_equal(after[2], before[2]) if isinstance(before[2], np.ndarray) \
        else after[2] == before[2]


def test_extreme_values_that_fit_are_kept():
    a = oifits2.Dataset().add_table("OI_ARRAY", 3)
    a.diameter = np.array([np.nan, np.inf, -np.inf])
    assert np.isnan(a.diameter[0]) and list(a.diameter[1:]) == [np.inf, -np.inf]
    a.diameter = [3.4e38, -3.4e38, 1e-50]  # the last underflows to 0, as a cast does
    assert np.all(np.isfinite(a.diameter))
    a.sta_index = [2**31 - 1, -2**31, 0]
    assert a.sta_index.tolist() == [2**31 - 1, -2**31, 0]


# --- Objects made without __init__, absurd sizes ---------------------------------

UNMADE = "d = oifits2.Dataset.__new__(oifits2.Dataset)\n"

# (id, code, error)
UNMADE_CALLS = [
    ("empty dataset", UNMADE + "out['v'] = [d.tables, d.vis2, repr(d), d.notes, d.partial, "
     "d.primary.keywords, d.lookup_target(1), d.lookup_array('A')]", None),
    ("written", UNMADE + "d.write(os.path.join(folder, 'e.fits'))", None),
    ("copied", UNMADE + "import pickle; pickle.loads(pickle.dumps(d)).to_revision(1)", None),
    ("grown", UNMADE + "d.add_table('OI_VIS2', 1, 1)", "TypeError"),
    ("table", "oifits2.Table.__new__(oifits2.Table)", "TypeError"),
    ("text column", "oifits2.TextColumn.__new__(oifits2.TextColumn)", "TypeError"),
    ("subclass", "class T(oifits2.Table): pass\nT.__new__(T).numrec", "TypeError"),
    ("copy of a table", "import copy; copy.copy(oifits2.Dataset().add_table('OI_TARGET', 1))",
     "TypeError"),
    ("copy of a text column",
     "import copy; copy.copy(oifits2.Dataset().add_table('OI_TARGET', 1).target)",
     "TypeError"),
]


@pytest.mark.parametrize("code, error", [c[1:] for c in UNMADE_CALLS],
                         ids=[c[0] for c in UNMADE_CALLS])
def test_objects_made_without_init_are_safe(tmp_path, code, error):
    result = run_child(code, folder=str(tmp_path))
    assert result["error"] == error, result


# A child that runs out of memory is killed rather than raising; its address
# space is bounded so that an absurd size fails the same way everywhere
# (not under AddressSanitizer, whose shadow needs more).
BOUNDED = """
import resource
if "asan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (256 << 30, resource.RLIM_INFINITY))
"""

SIZES = [
    (("OI_VIS2", -1, 3), "ValueError"),
    (("OI_VIS2", 2**63, 1), "ValueError"),
    (("OI_VIS2", 1, 2**31), "ValueError"),
    (("OI_VIS", 2**40, 2**20), "ValueError"),  # numrec * nwave * 8 beyond any address
    (("OI_VIS2", 10**7, 10**4), "MemoryError"),  # 800 GB a column
    (("OI_VIS2", 1, 1, 3), "ValueError"),
]


@pytest.mark.parametrize("args, error", SIZES, ids=[str(a) for a, _ in SIZES])
def test_absurd_sizes_raise(args, error):
    result = run_child(BOUNDED + "oifits2.Dataset().add_table(*args)", args=args)
    assert result["error"] == error, result


def test_huge_table_costs_nothing_until_written():
    code = """
    def resident():
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) << 10
    before = resident()
    t = oifits2.Dataset().add_table("OI_VIS2", 2**17, 2**10)  # 2.3 GB
    out["grown"] = resident() - before
    out["bytes"] = sum(getattr(t, c).nbytes for c in t.columns)
    t.vis2data[-1, -1] = 1
    out["zeros"] = int(np.count_nonzero(t.vis2data)) == 1 and not t.flag.any()
    """
    result = run_child(code)
    assert result["error"] is None and result["zeros"], result
    assert result["grown"] < result["bytes"] // 4, result


# --- The GIL -------------------------------------------------------------------------

def ticks_during(call, tries=200):
    """Whether another Python thread ran while `call` did.  With a switch
    interval longer than the test, a thread holding the GIL never gives it
    up unasked: the ticker moves during the call only where the call
    releases the GIL."""
    ticks, stop = [0], threading.Event()

    def tick():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0)  # gives the GIL back

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        for _ in range(tries):
            before = ticks[0]
            call()
            if ticks[0] != before:
                return True
        return False
    finally:
        stop.set()
        ticker.join()
        sys.setswitchinterval(interval)


def test_read_and_write_release_the_gil(sample, tmp_path):
    ds = oifits2.read(sample)
    assert not ticks_during(lambda: sum(range(10**5)), tries=20)  # the method works
    assert ticks_during(lambda: oifits2.read(sample))
    assert ticks_during(lambda: ds.write(tmp_path / "w.fits", overwrite=True))


def test_a_dataset_being_written_gains_no_table_meanwhile(sample, tmp_path):
    """Tables added on another thread come between writes or are refused
    while one runs (a table added during a write would move what it reads)."""
    ds = oifits2.read(sample)
    refused = []

    def grow():
        for _ in range(200):
            try:
                ds.add_table("OI_FLUX", 1, 1)
            except RuntimeError as error:
                refused.append(str(error))
            time.sleep(0)

    grower = threading.Thread(target=grow)
    grower.start()
    try:
        while grower.is_alive():
            ds.write(tmp_path / "g.fits", overwrite=True)
            assert len(oifits2.read(tmp_path / "g.fits").tables) <= len(ds.tables)
    finally:
        grower.join()
    assert len(ds.tables) + len(refused) == len(oifits2.read(sample).tables) + 200
    assert all("being written" in message for message in refused)
