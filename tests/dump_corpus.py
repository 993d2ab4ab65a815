"""The dump of every corpus file is JSON, and its keywords and cells are
those astropy reads from the file.

usage: dump_corpus.py OIFITS_PROGRAM CORPUS_DIR...
"""
import json
import math
import os
import subprocess
import sys
import warnings

import numpy as np
from astropy.io import fits

warnings.simplefilter("ignore")

# The model holds these as 32-bit reals (E), whatever the file stored.
SINGLE = {"EQUINOX", "PARALLAX", "PARA_ERR", "DIAMETER", "EFF_WAVE", "EFF_BAND"}
SPECIAL = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}


def number(v):
    return SPECIAL.get(v, v) if isinstance(v, str) else v


def flatten(cell):
    if isinstance(cell, list):
        return [x for c in cell for x in flatten(c)]
    return [cell]


def same_numbers(dumped, read):
    """Equal values, read at the precision of the file's (or model's) type:
    9 digits give back a 32-bit real, not a 64-bit one."""
    b = np.asarray(read)
    b = b.ravel() if b.dtype == np.float32 else np.asarray(b, dtype=float).ravel()
    a = np.array([number(x) for x in dumped], dtype=b.dtype)
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


def text(v):
    return str(v).split("\0")[0][:70].rstrip()


def column(hdu, name):
    """The file's column the model reads as `name` (OI_FLUX's FLUX as FLUXDATA)."""
    names = [n.upper() for n in hdu.columns.names]
    for wanted in [name] + (["FLUX"] if name == "FLUXDATA" else []):
        if wanted in names:
            return hdu.data.field(names.index(wanted))
    raise KeyError(name)


def check_table(path, table, hdu):
    where = "%s HDU %d %s" % (path, table["hdu"], table["extname"])
    problems = []
    if hdu.name != table["extname"]:
        problems.append(where + ": EXTNAME " + hdu.name)
    for key, value in table["keywords"].items():
        read = hdu.header.get(key)
        if isinstance(value, str):
            same = text(read) == value
        else:
            same = same_numbers([value], [read])
        if not same:
            problems.append("%s: keyword %s %r, astropy %r" % (where, key, value, read))
    for name, cells in table["columns"].items():
        data = column(hdu, name)
        if name in SINGLE:
            data = np.asarray(data, dtype=np.float32)
        if len(cells) != len(data):
            problems.append("%s: %s has %d rows, astropy %d" % (where, name, len(cells), len(data)))
            continue
        if data.dtype.kind in "SU":
            same = [text(x) for x in data] == cells
        elif data.dtype.kind == "c":
            same = same_numbers(flatten(cells), np.stack([data.real, data.imag], -1))
        elif data.dtype.kind == "b":
            same = flatten(cells) == [bool(x) for x in np.asarray(data).ravel()]
        else:
            same = same_numbers(flatten(cells), data)
        if not same:
            problems.append("%s: column %s differs" % (where, name))
    return problems


def check(program, path):
    run = subprocess.run([program, "dump", path], capture_output=True)
    if run.returncode != 0:
        return ["%s: oifits dump failed: %s" % (path, run.stderr.decode(errors="replace"))]
    dump = json.loads(run.stdout)
    if list(dump) != ["primary", "tables", "other_extensions", "notes"]:
        return ["%s: keys %s" % (path, list(dump))]
    problems = []
    with fits.open(path) as hdul:
        for key, value in dump["primary"].items():
            if text(hdul[0].header.get(key)) != value:
                problems.append("%s: primary %s %r" % (path, key, value))
        for table in dump["tables"]:
            problems += check_table(path, table, hdul[table["hdu"] - 1])
        for other in dump["other_extensions"]:
            if hdul[other["hdu"] - 1].name != (other["extname"] or "PRIMARY") and other["extname"]:
                problems.append("%s: extension %r" % (path, other))
    return problems


def main():
    program, dirs = sys.argv[1], sys.argv[2:]
    files = []
    for d in dirs:
        with open(os.path.join(d, "MANIFEST.tsv")) as manifest:
            next(manifest)
            files += [os.path.join(d, line.split("\t")[0]) for line in manifest if line.strip()]
    problems = []
    for path in files:
        problems += check(program, path)
    for p in problems:
        print(p)
    print("%d files, %d problems" % (len(files), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
