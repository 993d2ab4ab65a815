"""A plain `oifits convert IN OUT` changes nothing but what must change.

`assert_same_file(src, dst)` compares two FITS files HDU by HDU, with astropy
as the independent reader: every header card in order and to the byte
(trailing blanks aside), structural cards by keyword and value (CFITSIO
writes its own comments for them), and every column's cells value for
value.  What a convert may change: CHECKSUM and DATASUM, and an OI_REVN the
writer adds to a table that had none.
"""
import os
import re
import subprocess
import warnings

import numpy as np
from astropy.io import fits

warnings.simplefilter("ignore")

TOOL = os.environ.get("OIFITS_TOOL", "oifits")
STRUCTURAL = re.compile(r"^(XTENSION|SIMPLE|BITPIX|NAXIS\d*|PCOUNT|GCOUNT|TFIELDS|EXTEND)$")
RECOMPUTED = ("CHECKSUM", "DATASUM")


def convert(src, dst, *options):
    """Runs `oifits convert [OPTIONS] SRC !DST`; the finished process."""
    return subprocess.run([TOOL, "convert", *options, str(src), "!" + str(dst)],
                          capture_output=True, text=True)


def write(hdus, path):
    """Writes astropy HDUs (the first a PrimaryHDU) as a file, unverified."""
    fits.HDUList(hdus).writeto(path, overwrite=True, output_verify="ignore")
    return path


def roundtrip(hdus, tmp_path, *options):
    """Writes the HDUs, converts the file; (source, converted) paths."""
    src = write(hdus, tmp_path / "in.fits")
    dst = tmp_path / "out.fits"
    run = convert(src, dst, *options)
    assert run.returncode == 0, run.stderr
    return src, dst


def header_cards(hdu):
    """(structural, others): structural as (keyword, value), others as images."""
    structural, others = [], []
    for card in hdu.header.cards:
        if card.keyword in RECOMPUTED:
            continue
        if STRUCTURAL.match(card.keyword):
            structural.append((card.keyword, card.value))
        else:
            others.append(card.image.rstrip())
    return structural, others


def flag_rule(raw):
    """A logical byte is set unless it is 'F' or NUL."""
    raw = np.asarray(raw).view(np.uint8)
    return (raw != ord("F")) & (raw != 0)


def same_values(a, b):
    a, b = np.asarray(a), np.asarray(b)
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    if a.dtype.kind in "fc":
        return bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))
    return bool(np.all(a == b))


def column_problems(i, ha, hb):
    problems = []
    for col in ha.columns:
        if col.format.startswith(("P", "Q")):
            continue
        raw_a = np.ndarray.__getitem__(ha.data, col.name)
        raw_b = np.ndarray.__getitem__(hb.data, col.name)
        if col.format.endswith("L"):
            same = same_values(flag_rule(raw_a), flag_rule(raw_b))
        else:
            same = same_values(ha.data[col.name], hb.data[col.name])
        if not same:
            problems.append("HDU %d column %s: cells differ" % (i, col.name))
    return problems


def hdu_problems(i, ha, hb, revn_added):
    sa, oa = header_cards(ha)
    sb, ob = header_cards(hb)
    if revn_added:
        ob = [c for c in ob if not c.startswith("OI_REVN ")]
    problems = []
    if sa != sb:
        problems.append("HDU %d structure %s, written %s" % (i, sa, sb))
    if oa != ob:
        lost = [c for c in oa if c not in ob][:3]
        added = [c for c in ob if c not in oa][:3]
        problems.append("HDU %d cards differ: lost %s, added %s%s" % (
            i, lost, added, "" if lost or added else " (order)"))
    if problems or not isinstance(ha, fits.BinTableHDU):
        if not problems and ha.header.get("NAXIS", 0) and not same_values(ha.data, hb.data):
            problems.append("HDU %d data differ" % i)
        return problems
    return column_problems(i, ha, hb)


def file_problems(src, dst):
    """Every difference between two files but the allowed ones."""
    with fits.open(src) as a, fits.open(dst) as b:
        if len(a) != len(b):
            return ["%d HDUs, written %d" % (len(a), len(b))]
        problems = []
        for i, (ha, hb) in enumerate(zip(a, b), start=1):
            revn_added = (ha.name.startswith("OI_") and "OI_REVN" not in ha.header
                          and "OI_REVN" in hb.header)
            problems += hdu_problems(i, ha, hb, revn_added)
        return problems


def assert_same_file(src, dst):
    problems = file_problems(src, dst)
    assert not problems, "\n".join(problems)
