"""Shared helpers of the module's tests: folders, memory size, fixtures."""

import ctypes
import glob
import os
import shutil
import sys
import tempfile

import oifits

CORPUS = os.environ.get("OIFITS_CORPUS", "")
# The project's own example file, with two targets.
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                      os.pardir, "examples", "sample.oifits")
SANITIZED = os.environ.get("OIFITS_SANITIZED") == "1"

PY3 = sys.version_info[0] >= 3
# What numrec and the boolArray elements read back as: Python 2's long, or
# Python 3's int, its only integer type.
LONG = int if PY3 else long  # noqa: F821 (Python 2 only)


def native_text(text):
    """The unicode text as a str: itself under Python 3, its UTF-8 bytes
    under Python 2."""
    return text if PY3 else text.encode("utf-8")


def refused_text(text):
    """The unicode text as the other text type, which the module refuses
    for names and text fields: bytes under Python 3, unicode under Python 2."""
    return text.encode("utf-8") if PY3 else text


def corpus_files():
    """The real OI-FITS files of the corpus, or [] when it is absent."""
    if not CORPUS or not os.path.isdir(CORPUS):
        return []
    return sorted(glob.glob(os.path.join(CORPUS, "*", "*fits")))


class Scratch(object):
    """A folder of its own under the build folder, removed afterwards."""

    def __enter__(self):
        base = os.environ.get("OIFITS_SCRATCH") or None
        self.path = tempfile.mkdtemp(prefix="oifits-", dir=base)
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path)

    def name(self, base):
        return os.path.join(self.path, base)


def resident_bytes():
    """The process's resident memory, from /proc/self/statm."""
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE")


_libc = ctypes.CDLL(None)


def c_output_of(fd, call, *args):
    """What call(*args) writes to file descriptor fd (1 or 2) through the C
    library's streams; returns (that text, call's result)."""
    with tempfile.TemporaryFile("w+") as out:
        _libc.fflush(None)
        saved = os.dup(fd)
        os.dup2(out.fileno(), fd)
        try:
            result = call(*args)
            _libc.fflush(None)
        finally:
            os.dup2(saved, fd)
            os.close(saved)
        out.seek(0)
        return out.read(), result


def died_in_child(calls):
    """Runs the calls (functions of no arguments) in forked children, many
    in one child, and gives the indexes of the calls during which a child
    died by a signal or by a sanitizer's report.  A child tells each call's
    index before making it, so a death names its call; the next child goes
    on after it.  An exception is an ordinary end of a call."""
    died = []
    start = 0
    while start < len(calls):
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            try:
                for i in range(start, len(calls)):
                    os.write(write_end, ("%d\n" % i).encode())
                    try:
                        calls[i]()
                    except Exception:
                        pass
                os.write(write_end, b"done\n")
            finally:
                os._exit(0)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as f:
            told = f.read().decode().split()
        _, status = os.waitpid(pid, 0)
        if told[-1:] == ["done"] and status == 0:
            break
        died.append(int(told[-1]))
        start = died[-1] + 1
    return died


def filled_doubles(values):
    a = oifits.doubleArray(len(values))
    for i, v in enumerate(values):
        a[i] = v
    return a


def filled_flags(values):
    a = oifits.boolArray(len(values))
    for i, v in enumerate(values):
        a[i] = v
    return a


def filled_floats(values):
    a = oifits.waveArray(len(values))
    for i, v in enumerate(values):
        a[i] = v
    return a


def make_vis(nwave=3, insname="INS1", arrname="ARR1"):
    """A one-row OI_VIS table built by hand; the caller releases it with
    oifits.free_oi_vis before dropping it."""
    v = oifits.oi_vis()
    v.revision = 1
    v.date_obs = "2004-11-23"
    v.arrname = arrname
    v.insname = insname
    v.numrec = 1
    v.nwave = nwave
    r = oifits.oi_vis_record()
    r.target_id = 1
    r.time = 10.0
    r.mjd = 53332.5
    r.int_time = 1.5
    r.visamp = filled_doubles([0.5 + i for i in range(nwave)])
    r.visamperr = filled_doubles([0.01] * nwave)
    r.visphi = filled_doubles([10.0 * i for i in range(nwave)])
    r.visphierr = filled_doubles([1.0] * nwave)
    r.ucoord = 3.0
    r.vcoord = 4.0
    r.sta_index = (1, 2)
    r.flag = filled_flags([i % 2 for i in range(nwave)])
    v.record = r
    return v


def make_dataset(nwave=3):
    """An OiFits built by hand: no targets, one OI_ARRAY, OI_WAVELENGTH and
    OI_VIS table (the lists hold copies, so the originals are released)."""
    o = oifits.OiFits()
    a = oifits.oi_array()
    a.revision = 1
    a.arrname = "ARR1"
    a.frame = "GEOCENTRIC"
    a.nelement = 1
    e = oifits.element()
    e.tel_name = "T1"
    e.sta_name = "S1"
    e.sta_index = 1
    e.diameter = 1.8
    e.staxyz = (1.0, 2.0, 3.0)
    a.elem = e
    w = oifits.oi_wavelength()
    w.revision = 1
    w.insname = "INS1"
    w.nwave = nwave
    w.eff_wave = filled_floats([1.5e-6 + 0.15e-6 * i for i in range(nwave)])
    w.eff_band = filled_floats([0.1e-6] * nwave)
    v = make_vis(nwave)
    o.arrayList = [a]
    o.wavelengthList = [w]
    o.visList = [v]
    oifits.free_oi_array(a)
    oifits.free_oi_wavelength(w)
    oifits.free_oi_vis(v)
    return o
