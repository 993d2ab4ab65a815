"""The filter and the flat table against one read of the same file, with
the package oifits2 (each call goes straight to the library, without the
GIL): a wavelength cut to the middle half of the channels, and to_table;
and the memory a cut holds at its peak, beside the input and the output.
Usage: filter_flat.py FILE RUNS (with oifits2 on PYTHONPATH); prints
  read cut to_table cut/read to_table/read peak/(input+output)"""
import statistics
import subprocess
import sys
import time

import numpy as np

import oifits2

PEAK = r"""
import sys, numpy as np, oifits2
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
ds = oifits2.read(sys.argv[1])
band = tuple(float(x) for x in sys.argv[2:4])
before = status("VmRSS:")
open("/proc/self/clear_refs", "w").write("5")  # the peak from here on
out, notes = ds.filter(wavelength=band)
peak = status("VmHWM:")
size = lambda d: sum(np.asarray(getattr(t, c)).nbytes for t in d.tables for c in t.columns
                     if not isinstance(getattr(t, c), oifits2.TextColumn))
print("%.2f" % ((peak - before) / size(out)))
"""


def band(ds):
    waves = np.sort(np.concatenate([np.asarray(w.eff_wave, float) for w in ds.wavelength]))
    n = len(waves)
    return waves[n // 4], waves[(3 * n) // 4 - 1]


def main():
    path, runs = sys.argv[1], int(sys.argv[2])
    lo, hi = band(oifits2.read(path))
    steps = {"read": [], "cut": [], "table": []}
    for _ in range(runs):
        start = time.perf_counter()
        ds = oifits2.read(path)
        steps["read"].append(time.perf_counter() - start)
        start = time.perf_counter()
        ds.filter(wavelength=(lo, hi))
        steps["cut"].append(time.perf_counter() - start)
        start = time.perf_counter()
        ds.to_table()
        steps["table"].append(time.perf_counter() - start)
        del ds
    read, cut, table = (statistics.median(steps[k]) for k in ("read", "cut", "table"))
    peak = subprocess.run([sys.executable, "-c", PEAK, path, repr(lo), repr(hi)],
                          capture_output=True, text=True).stdout.strip() or "?"
    print("%.3f %.3f %.3f %.2f %.2f %s" % (read, cut, table, cut / read, table / read, peak))


if __name__ == "__main__":
    main()
