"""Reading a file and summing every VISAMP value: the package oifits2
(reading every table; the OI_VIS tables only; and VISAMP of OI_VIS only, on
THREADS threads) against astropy doing the same, timed alternately in one
process.
Usage: numpy_read.py FILE RUNS [THREADS] (with oifits2 on PYTHONPATH)"""
import statistics
import sys
import time

import numpy as np
from astropy.io import fits

import oifits2

THREADS = 0


def with_oifits2(path):
    return sum(float(t.visamp.sum()) for t in oifits2.read(path).vis)


def with_oifits2_vis_only(path):
    """As astropy, which reads no other table's data."""
    return sum(float(t.visamp.sum()) for t in oifits2.read(path, ["OI_VIS"]).vis)


def with_oifits2_visamp_only(path):
    """Only what the sum needs, as astropy's lazy read decodes only it."""
    ds = oifits2.read(path, ["OI_VIS"], ["VISAMP"], threads=THREADS)
    return sum(float(t.visamp.sum()) for t in ds.vis)


def with_astropy(path):
    with fits.open(path, memmap=False) as hdus:
        return sum(float(np.sum(h.data["VISAMP"])) for h in hdus[1:]
                   if h.name == "OI_VIS")


def main():
    global THREADS
    path, runs = sys.argv[1], int(sys.argv[2])
    THREADS = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    methods = (with_oifits2, with_oifits2_vis_only, with_oifits2_visamp_only, with_astropy)
    sums = {m(path) for m in methods}  # both give the same sum, once warm
    if len(sums) != 1:
        sys.exit("numpy_read.py: the sums differ: %s" % sorted(sums))
    times = {m: [] for m in methods}
    for _ in range(runs):
        for m in methods:
            start = time.perf_counter()
            m(path)
            times[m].append(time.perf_counter() - start)
    whole, vis, visamp, theirs = (statistics.median(times[m]) for m in methods)
    print("%.3f %.3f %.3f %.3f %.2f %.2f %.2f" % (whole, vis, visamp, theirs, whole / theirs,
                                                  vis / theirs, visamp / theirs))


if __name__ == "__main__":
    main()
