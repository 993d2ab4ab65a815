"""oifits index and oifits query, the same cases on SQLite and on
PostgreSQL: incremental runs, a run killed and run again, two runs at
once, cone searches across RA 0/360 and at the pole, nights at an array
west of Greenwich, the criteria, the errors."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest

import oifits_files
from conftest import TOOL, granules, oifits


def summary(run):
    return run.stdout.strip()


def targets_of(found):
    return sorted(g["target"] for g in found)


def test_incremental_runs_skip_unchanged_reindex_changed_drop_gone(db, tmp_path):
    d = tmp_path / "data"
    (d / "sub").mkdir(parents=True)
    oifits_files.write(d / "a.fits", targets=[(1, "ALPHA", 10, 10, "SCI")])
    oifits_files.write(d / "b.fits", targets=[(1, "BETA", 20, 10, "CAL")])
    oifits_files.write(d / "c.fits", targets=[(1, "GAMMA", 30, 10, "SCI")])
    oifits_files.write(d / "sub" / "d.oifits", targets=[(1, "DELTA", 40, 10, "SCI")])
    (d / "bad.fits").write_bytes(b"not a FITS file" * 200)
    (d / "notes.txt").write_text("not indexed")

    first = oifits("index", db, d, check=1)
    assert summary(first) == ("5 files: 5 indexed, 0 unchanged, 0 dropped, 1 unreadable; "
                              "4 granules written")
    assert first.stderr.splitlines() == [
        l for l in first.stderr.splitlines() if l.startswith("oifits index: cannot read ")]
    assert len(first.stderr.splitlines()) == 1 and str(d / "bad.fits") in first.stderr
    assert targets_of(granules(db)) == ["ALPHA", "BETA", "DELTA", "GAMMA"]

    # Unchanged: skipped; the unreadable file is tried again.
    again = oifits("index", db, d, check=1)
    assert summary(again).startswith("5 files: 1 indexed, 4 unchanged, 0 dropped, 1 unreadable")

    oifits_files.write(d / "b.fits", targets=[(1, "BETA2", 20, 10, "CAL")])
    later = time.time() + 10
    os.utime(d / "b.fits", (later, later))
    (d / "c.fits").unlink()
    (d / "bad.fits").unlink()
    third = oifits("index", db, d, check=0)
    assert summary(third) == ("3 files: 1 indexed, 2 unchanged, 2 dropped, 0 unreadable; "
                              "1 granules written")
    assert third.stderr == ""
    assert targets_of(granules(db)) == ["ALPHA", "BETA2", "DELTA"]

    # A folder indexed beside does not drop what the first one holds.
    other = tmp_path / "other"
    other.mkdir()
    oifits_files.write(other / "e.fits", targets=[(1, "EPSILON", 50, 10, "SCI")])
    oifits("index", db, other, check=0)
    assert targets_of(granules(db)) == ["ALPHA", "BETA2", "DELTA", "EPSILON"]

    # A path named that is not there is named each time, never recorded.
    for _ in range(2):
        missing = oifits("index", db, d / "c.fits", check=1)
        assert "c.fits: No such file or directory" in missing.stderr
        assert summary(missing).startswith("0 files: 0 indexed")
    # A file named that is gone is dropped.
    (other / "e.fits").unlink()
    assert "1 dropped" in summary(oifits("index", db, other / "e.fits", check=1))
    assert targets_of(granules(db)) == ["ALPHA", "BETA2", "DELTA"]


def test_a_folder_that_cannot_be_listed_is_named_and_its_files_kept(db, tmp_path):
    d = tmp_path / "data"
    (d / "sub").mkdir(parents=True)
    oifits_files.write(d / "a.fits", targets=[(1, "ALPHA", 10, 10, "SCI")])
    oifits_files.write(d / "sub" / "b.fits", targets=[(1, "BETA", 20, 10, "SCI")])
    oifits("index", db, d, check=0)
    (d / "sub").chmod(0)
    try:
        # Without the capabilities that let root read any folder.
        run = subprocess.run(["setpriv", "--bounding-set=-dac_override,-dac_read_search",
                              TOOL, "index", db, str(d)], capture_output=True, text=True)
    finally:
        (d / "sub").chmod(0o755)
    assert run.returncode == 1, run.stderr
    assert run.stderr == "oifits index: cannot read %s: Permission denied\n" % (d / "sub")
    assert summary(run).startswith("1 files: 0 indexed, 1 unchanged, 0 dropped, 1 unreadable")
    assert targets_of(granules(db)) == ["ALPHA", "BETA"]


def test_a_granule_holds_the_file_and_its_data(db, tmp_path):
    path = tmp_path / "one.fits"
    oifits_files.write(path, targets=[(1, "HD 1234", 10.0, -20.0, "SCI")],
                       rows=[(1, 60000.2, (30.0, 40.0), (False, False, True)),
                             (1, 60000.25, (60.0, 80.0), (False, False, False))])
    oifits("index", db, path, check=0)
    [g] = granules(db)
    st = os.stat(path)
    check = json.loads(oifits("check", "--json", path).stdout)[0]
    expected = {
        "path": str(path), "size": st.st_size, "mtime_ns": st.st_mtime_ns,
        "sha256": hashlib.sha256(path.read_bytes()).hexdigest(), "revision": 2,
        "origin": "tests", "instrume": "TESTINS", "telescop": "TEST", "observer": "me",
        "prog_id": "0123", "errors": check["errors"], "warnings": check["warnings"],
        "target": "HD 1234", "target_norm": "HD1234", "ra": 10.0, "dec": -20.0,
        "category": "SCI", "insname": "TESTINS_K", "arrname": "TESTARR", "stations": "S1,S2",
        "night": 59999, "mjd_min": 60000.2, "mjd_max": 60000.25, "int_time": 20.0,
        "wave_min": float(np.float32(2.0e-6)), "wave_max": float(np.float32(2.4e-6)),
        "nchannels": 3, "baseline_min": 50.0, "baseline_max": 100.0,
        "nvis": 0, "nvis_ok": 0, "nvis2": 6, "nvis2_ok": 5, "nt3": 0, "nt3_ok": 0,
        "nflux": 0, "nflux_ok": 0, "has_corr": 0, "has_inspol": 0}
    assert {k: g[k] for k in expected} == expected
    assert g["resolution"] == pytest.approx(22.0, rel=1e-6)
    # Times are doubles: the MJD comes back to the last digit.
    assert granules(db, "--mjd", "60000.25:60000.25")[0]["mjd_max"] == 60000.25


def copies(folder, n):
    """A folder of n copies of one small file, f0000.fits on."""
    folder.mkdir()
    oifits_files.write(folder / "f0000.fits")
    for i in range(1, n):
        shutil.copyfile(folder / "f0000.fits", folder / ("f%04d.fits" % i))
    return folder


def test_a_run_killed_midway_leaves_an_index_a_rerun_completes(db, tmp_path):
    # Enough files that the run, which commits every 0.2 s of reading, is
    # still short of the last one when the poll sees the first commit.
    n = 5000
    d = copies(tmp_path / "many", n)
    run = subprocess.Popen([TOOL, "index", "--threads", "1", db, str(d)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while run.poll() is None:
            if oifits("query", db, "--paths").stdout.count("\n") >= 20:
                break
            time.sleep(0.01)
        run.send_signal(signal.SIGKILL)
    finally:
        assert run.wait() == -signal.SIGKILL, "the run ended before it was killed"
    done = len(oifits("query", db, "--paths", check=0).stdout.splitlines())
    assert 20 <= done < n
    rerun = oifits("index", db, d, check=0)
    assert summary(rerun).startswith("%d files: %d indexed, %d unchanged"
                                     % (n, n - done, done))
    found = granules(db)
    assert len(found) == n and len({g["path"] for g in found}) == n


def test_two_runs_at_once_leave_the_index_consistent(db, tmp_path):
    d = copies(tmp_path / "many", 300)
    runs = [subprocess.Popen([TOOL, "index", "--threads", "2", db, str(d)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for _ in range(2)]
    for r in runs:
        out, err = r.communicate()
        assert r.returncode == 0, err
    found = granules(db)
    assert sorted(os.path.basename(g["path"]) for g in found) == [
        "f%04d.fits" % i for i in range(300)]
    assert summary(oifits("index", db, d, check=0)).startswith(
        "300 files: 0 indexed, 300 unchanged")


def cone_file(path):
    names = [("A", 359.9995, 10.0), ("B", 0.0004, 10.0), ("FAR", 180.0, 10.0),
             ("CORNER", 0.9, 0.9), ("INSIDE", 0.7, 0.7),
             ("P1", 10.0, 89.9995), ("P2", 190.0, 89.9995), ("SOUTH", 0.0, -89.9999)]
    targets = [(i + 1, n, ra, dec, "SCI") for i, (n, ra, dec) in enumerate(names)]
    rows = [(i + 1, 60000.2, (30.0, 40.0), (False,) * 3) for i in range(len(names))]
    oifits_files.write(path, targets=targets, rows=rows)


@pytest.mark.parametrize("near, expected", [
    ("0,10,0.001", ["A", "B"]),            # across RA 0/360
    ("360,10,0.001", ["A", "B"]),
    ("0,0,1", ["A", "B", "INSIDE"][2:]),  # the box's corner is outside the cone
    ("100,90,0.0006", ["P1", "P2"]),       # at the pole, across it
    ("10,89.9995,0.0011", ["P1", "P2"]),
    ("10,89.9995,0.0009", ["P1"]),
    ("123,-90,0.0002", ["SOUTH"]),
    ("0,0,180", ["A", "B", "CORNER", "FAR", "INSIDE", "P1", "P2", "SOUTH"]),
])
def test_a_cone_search_is_exact_across_ra_zero_and_at_the_poles(db, tmp_path, near, expected):
    cone_file(tmp_path / "cone.fits")
    oifits("index", db, tmp_path / "cone.fits", check=0)
    assert targets_of(granules(db, "--near", near)) == expected


def test_nights_at_an_array_west_of_greenwich(db, tmp_path):
    # 118 degrees west: local 20:00 and 04:00 are UT 04:00 and 12:00 of the
    # next date; one night, where UT noon to noon would split it.
    rows = [(1, 60000.1667, (30.0, 40.0), (False,) * 3),
            (1, 60000.5001, (30.0, 40.0), (False,) * 3)]
    oifits_files.write(tmp_path / "west.fits", rows=rows, longitude=-118.06)
    oifits_files.write(tmp_path / "unplaced.fits", rows=rows, longitude=None)
    oifits("index", db, tmp_path, check=0)
    nights = {(os.path.basename(g["path"]), g["night"]): (g["mjd_min"], g["mjd_max"])
              for g in granules(db)}
    assert nights == {("west.fits", 59999): (60000.1667, 60000.5001),
                      ("unplaced.fits", 59999): (60000.1667, 60000.1667),
                      ("unplaced.fits", 60000): (60000.5001, 60000.5001)}
    assert [os.path.basename(p) for p in
            oifits("query", db, "--night", "59999", "--paths").stdout.split()] == [
        "unplaced.fits", "west.fits"]


@pytest.mark.parametrize("criteria, expected", [
    (["--target", "hd_1234"], ["one"]),
    (["--target", "HD1234 "], ["one"]),
    (["--category", "CAL"], ["two"]),
    (["--insname", "OTHER_H"], ["two"]),
    (["--wavelength", "2.3um:2.5um"], ["one", "two"]),
    (["--wavelength", "2.5:3um"], []),
    (["--wavelength", "1e-6:2.1e-6"], ["one", "two"]),
    (["--wavelength", "2100nm:"], ["one", "two"]),
    (["--mjd", "60000.3:"], ["two"]),
    (["--mjd", ":60000.2"], ["one"]),
    (["--baseline", "100:"], ["two"]),
    (["--baseline", "40:60"], ["one"]),
    (["--night", "59999", "--category", "SCI"], ["one"]),
    ([], ["one", "two"]),
])
def test_criteria(db, tmp_path, criteria, expected):
    oifits_files.write(tmp_path / "one.fits", targets=[(1, "HD 1234", 10, 10, "SCI")])
    oifits_files.write(tmp_path / "two.fits", targets=[(1, "HD 99", 10, 10, "CAL")],
                       rows=[(1, 60000.4, (90.0, 120.0), (False,) * 3)], insname="OTHER_H")
    oifits("index", db, tmp_path, check=0)
    paths = oifits("query", db, *criteria, "--paths", check=0).stdout.split()
    assert [os.path.basename(p)[:-5] for p in paths] == expected
    assert len(granules(db, *criteria)) == len(expected)


def test_outputs(db, tmp_path):
    oifits_files.write(tmp_path / "one.fits", targets=[(1, 'HD "1", 2', 10, 10, "SCI")])
    oifits("index", db, tmp_path, check=0)
    table = oifits("query", db, check=0).stdout.splitlines()
    assert table[0].split()[:3] == ["TARGET", "RA", "DEC"] and 'HD "1", 2' in table[1]
    csv = oifits("query", db, "--csv", check=0).stdout.splitlines()
    assert csv[0].startswith("path,size,mtime_ns,sha256,") and '"HD ""1"", 2"' in csv[1]
    assert granules(db)[0]["target"] == 'HD "1", 2'


def test_names_are_taken_as_they_are(db, tmp_path):
    # What CFITSIO would read as its syntax is a plain name here.
    for name in ["x[1].fits", "!y.fits", "z.fits+1.fits"]:
        oifits_files.write(tmp_path / "plain.fits")
        (tmp_path / "plain.fits").rename(tmp_path / name)
    os.mkfifo(tmp_path / "fifo.fits")  # never opened: nothing to wait on
    run = oifits("index", db, tmp_path, check=0)
    assert "3 indexed" in summary(run)
    assert sorted(os.path.basename(p) for p in
                  oifits("query", db, "--paths").stdout.splitlines()) == [
        "!y.fits", "x[1].fits", "z.fits+1.fits"]
    named = oifits("index", db, tmp_path / "fifo.fits", check=1)
    assert "not a regular file" in named.stderr


def test_usage_and_database_errors(db, tmp_path):
    for args in [["index"], ["index", db], ["index", "--threads", "0", db, tmp_path],
                 ["query"], ["query", db, "--near", "1,2"], ["query", db, "--near", "1,95,1"],
                 ["query", db, "--wavelength", "3:2"], ["query", db, "--mjd", "1um:2"],
                 ["query", db, "--night", "1.5"], ["query", db, "--bogus", "1"]]:
        assert oifits(*args).returncode == 2, args
    missing = oifits("query", db)  # nothing indexed: no schema yet
    assert missing.returncode == 1 and missing.stderr.startswith("oifits query: ")


def test_a_password_is_never_shown(tmp_path):
    uri = "postgresql://me:s3cret@/archive?host=%s&password=other" % (tmp_path / "none")
    for run in [oifits("index", uri, tmp_path), oifits("query", uri)]:
        assert run.returncode == 1
        assert "s3cret" not in run.stderr + run.stdout and "other" not in run.stderr
        assert "me:***@" in run.stderr


def test_another_schema_version_is_refused(tmp_path):
    import sqlite3
    db = str(tmp_path / "index.db")
    oifits_files.write(tmp_path / "one.fits")
    oifits("index", db, tmp_path / "one.fits", check=0)
    with sqlite3.connect(db) as c:
        c.execute("UPDATE meta SET value = '99' WHERE key = 'schema_version'")
    for run in [oifits("query", db), oifits("index", db, tmp_path / "one.fits")]:
        assert run.returncode == 1 and "schema version 99" in run.stderr


def test_the_corpus_indexes_whole_and_counts_as_the_checker(tmp_path):
    db = str(tmp_path / "corpus.db")
    corpus = os.environ["OIFITS_CORPUS"].split(":")
    oifits("index", db, *corpus, check=0)
    found = granules(db)
    files = {g["path"]: g for g in found}
    checks = json.loads(oifits("check", "--json", *sorted(files)).stdout)
    for c in checks:
        g = files[os.path.abspath(c["file"])]
        assert (g["errors"], g["warnings"]) == (c["errors"], c["warnings"]), c["file"]
    assert all(g["nvis"] + g["nvis2"] + g["nt3"] + g["nflux"] > 0 for g in found)


def test_compressed_files_are_indexed(db, tmp_path):
    import gzip
    oifits_files.write(tmp_path / "plain.fits")
    packed = tmp_path / "packed.fits.gz"
    packed.write_bytes(gzip.compress((tmp_path / "plain.fits").read_bytes()))
    (tmp_path / "plain.fits").unlink()
    oifits("index", db, tmp_path, check=0)
    [g] = granules(db)
    assert g["path"] == str(packed) and g["nvis2"] == 3
    assert g["sha256"] == hashlib.sha256(packed.read_bytes()).hexdigest()


def test_one_reading_thread_reads_files_of_any_size_in_turn_as_each_alone(db, tmp_path):
    # One thread reads them in this order, into the memory it keeps from
    # file to file: a file larger than it keeps, smaller ones after larger
    # ones, one read by name (compressed) and one that is no FITS file.
    d = tmp_path / "mixed"
    d.mkdir()
    def rows(n, mjd):
        return [(1, mjd + i * 1e-4, (30.0 + i % 7, 40.0), (False, i % 3 == 0, False))
                for i in range(n)]
    oifits_files.write(d / "a_large.fits", targets=[(1, "LARGE", 10, 10, "SCI")],
                       rows=rows(95000, 60000.2))
    oifits_files.write(d / "b_small.fits", targets=[(1, "SMALL", 20, 10, "CAL")])
    oifits_files.write(d / "c_middle.fits", targets=[(1, "MIDDLE", 30, 10, "SCI")],
                       rows=rows(30000, 60001.2))
    oifits_files.write(d / "d_small.fits", targets=[(1, "SMALL2", 40, 10, "SCI")],
                       rows=rows(2, 60002.2))
    import gzip
    (d / "e_packed.fits.gz").write_bytes(gzip.compress((d / "b_small.fits").read_bytes()))
    (d / "f_bad.fits").write_bytes(b"SIMPLE  =" + b" " * 2871)
    assert (d / "a_large.fits").stat().st_size > 8 << 20
    run = oifits("index", "--threads", "1", db, d, check=1)
    assert summary(run).startswith("6 files: 6 indexed, 0 unchanged, 0 dropped, 1 unreadable")
    def by_file(found):
        out = {}
        for g in sorted(found, key=lambda g: (g["path"], g["night"])):
            out.setdefault(g["path"], []).append(g)
        return out
    together = by_file(granules(db))
    assert len(together) == 5
    for path, found in together.items():
        alone = str(tmp_path / (os.path.basename(path) + ".db"))
        oifits("index", alone, path, check=0)
        assert found == by_file(granules(alone))[path], path
        with open(path, "rb") as f:
            assert found[0]["sha256"] == hashlib.sha256(f.read()).hexdigest(), path
