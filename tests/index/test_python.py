"""oifits2.index and oifits2.query on both databases: the same granules as
oifits query gives, as a pandas DataFrame; errors as Python exceptions."""
import math

import pytest

oifits2 = pytest.importorskip("oifits2")  # built with numpy and pybind11 only
import oifits_files
from conftest import granules


def same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and
                      math.isnan(a) and math.isnan(b)) or (a is None and b is None)


def test_index_and_query_give_what_the_command_gives(db, tmp_path):
    oifits_files.write(tmp_path / "one.fits", targets=[(1, "HD 1234", 359.9995, 10, "SCI")])
    oifits_files.write(tmp_path / "two.fits", targets=[(1, "HD 99", 0.0004, 10, "CAL")],
                       rows=[(1, 60000.4, (90.0, 120.0), (False,) * 3)])
    (tmp_path / "bad.fits").write_bytes(b"\0" * 2880)
    report = oifits2.index(db, tmp_path, threads=2)
    assert {k: report[k] for k in ("found", "indexed", "skipped", "unreadable", "granules")} == {
        "found": 3, "indexed": 3, "skipped": 0, "unreadable": 1, "granules": 2}
    assert len(report["errors"]) == 1 and report["errors"][0].startswith(
        str(tmp_path / "bad.fits") + ": ")
    assert oifits2.index(db, [tmp_path / "one.fits"])["skipped"] == 1

    for criteria, args in [({}, []),
                           ({"near": (0, 10, 0.001), "wavelength": (2.3e-6, None)},
                            ["--near", "0,10,0.001", "--wavelength", "2.3e-6:"]),
                           ({"target": "hd99", "category": "CAL", "night": 59999},
                            ["--target", "hd99", "--category", "CAL", "--night", "59999"]),
                           ({"baseline": (100, None)}, ["--baseline", "100:"])]:
        frame = oifits2.query(db, **criteria)
        expected = granules(db, *args)
        assert len(frame) == len(expected) > 0
        assert list(frame.columns) == list(expected[0])
        for row, want in zip(frame.to_dict("records"), expected):
            want = {k: float("nan") if v is None and isinstance(row[k], float) else v
                    for k, v in want.items()}
            assert all(same(row[k], want[k]) for k in want), (row, want)
    assert oifits2.query(db, mjd=(60001, None)).empty


def test_errors_are_exceptions(tmp_path):
    with pytest.raises(ValueError):
        oifits2.query(str(tmp_path / "x.db"), near=(0, 95, 1))
    with pytest.raises(ValueError):
        oifits2.query(str(tmp_path / "x.db"), wavelength=(3e-6, 2e-6))
    with pytest.raises(OSError, match="unable to open"):
        oifits2.query(str(tmp_path / "absent.db"))
    uri = "postgresql://me:s3cret@/x?host=%s" % tmp_path
    with pytest.raises(OSError) as failed:
        oifits2.index(uri, tmp_path)
    assert "s3cret" not in str(failed.value) and "me:***@" in str(failed.value)
