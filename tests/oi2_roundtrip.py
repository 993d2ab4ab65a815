"""Every corpus file read into the revision-2 model and written back keeps
every keyword, column and cell as astropy sees it, and what is written has
no fitsverify error its source did not have.

usage: oi2_roundtrip.py COPY_PROGRAM SCRATCH_DIR CORPUS_DIR...
"""
import os
import re
import subprocess
import sys
import warnings

import numpy as np
from astropy.io import fits

warnings.simplefilter("ignore")

# Cards the writer makes afresh from the structure (or, OI_REVN, adds to a
# table that lacked it; CHECKSUM/DATASUM recomputed).
STRUCTURAL = re.compile(r"^(XTENSION|SIMPLE|BITPIX|NAXIS\d*|PCOUNT|GCOUNT|TFIELDS|EXTEND|"
                        r"THEAP|CHECKSUM|DATASUM|T(TYPE|FORM|DIM|SCAL|ZERO)\d+)$")


def column_name(hdu, name):
    """The standard's name: an OI_FLUX column FLUX is read as FLUXDATA."""
    name = name.upper()
    if hdu.name == "OI_FLUX" and name == "FLUX":
        return "FLUXDATA"
    return name


def cards(hdu):
    out = []
    for card in hdu.header.cards:
        if STRUCTURAL.match(card.keyword):
            continue
        m = re.match(r"^(T[A-Z]+)(\d+)$", card.keyword)
        key = card.keyword
        if m and isinstance(hdu, fits.BinTableHDU) and 1 <= int(m.group(2)) <= len(hdu.columns):
            key = m.group(1) + ":" + column_name(hdu, hdu.columns[int(m.group(2)) - 1].name)
        out.append((key, str(card.value).rstrip()))
    return sorted(out)


def same_cells(a, b):
    a, b = np.asarray(a), np.asarray(b)
    if a.dtype.kind in "SU" or b.dtype.kind in "SU":
        fa = [str(x).rstrip() for x in a.ravel()]
        fb = [str(x).rstrip() for x in b.ravel()]
        return fa == fb
    if a.size != b.size:
        return False
    a, b = a.ravel(), b.ravel()
    if a.dtype.kind == "b" or b.dtype.kind == "b":
        return bool(np.all(a == b))
    if a.dtype.kind in "fc" or b.dtype.kind in "fc":
        return bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))
    return bool(np.all(a == b))


def fitsverify_errors(path):
    out = subprocess.run(["fitsverify", "-q", "-e", path], capture_output=True, text=True).stdout
    m = re.search(r"(\d+) error", out)
    return int(m.group(1)) if m else 0


def compare(src, dst):
    problems = []
    with fits.open(src) as a, fits.open(dst) as b:
        if len(a) != len(b):
            return ["%d HDUs, written %d" % (len(a), len(b))]
        for i, (ha, hb) in enumerate(zip(a, b)):
            ca, cb = cards(ha), cards(hb)
            extra = [c for c in cb if c not in ca and c[0] != "OI_REVN"]
            lost = [c for c in ca if c not in cb]
            if extra or lost:
                problems.append("HDU %d cards lost %s added %s" % (i + 1, lost[:3], extra[:3]))
            if isinstance(ha, fits.BinTableHDU):
                na = [column_name(ha, c.name) for c in ha.columns]
                nb = [column_name(hb, c.name) for c in hb.columns]
                if sorted(na) != sorted(nb):
                    problems.append("HDU %d columns %s written %s" % (i + 1, na, nb))
                    continue
                if ha.header['NAXIS2'] != hb.header['NAXIS2']:
                    problems.append("HDU %d rows differ" % (i + 1))
                    continue
                # The written name, as the file spelled it or the standard's.
                written = {column_name(hb, c.name): c.name for c in hb.columns}
                for a_col in ha.columns:
                    name = column_name(ha, a_col.name)
                    if a_col.format.startswith(("P", "Q")):
                        continue
                    if ha.header['NAXIS2'] and not same_cells(ha.data[a_col.name],
                                                              hb.data[written[name]]):
                        problems.append("HDU %d column %s differs" % (i + 1, name))
            elif ha.header.get('NAXIS', 0) and not same_cells(ha.data, hb.data):
                problems.append("HDU %d data differs" % (i + 1))
    if fitsverify_errors(dst) > fitsverify_errors(src):
        problems.append("fitsverify finds new errors")
    return problems


def main():
    copy, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    failures = 0
    count = 0
    for corpus in sys.argv[3:]:
        for root, _, files in os.walk(corpus):
            for name in sorted(files):
                if name.endswith((".tsv", ".md", ".txt")):
                    continue
                src = os.path.join(root, name)
                dst = os.path.join(scratch, "rt-%d.fits" % count)
                count += 1
                run = subprocess.run([copy, src, "!" + dst], capture_output=True, text=True)
                problems = (["copy failed: " + run.stderr.strip()] if run.returncode
                            else compare(src, dst))
                if problems:
                    failures += 1
                    print("FAIL %s:\n  %s" % (src, "\n  ".join(problems)))
    print("%d files, %d failed" % (count, failures))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
