"""Reference figure: astropy writing the tables of an OI-FITS file, read
whole into memory first, into a new file (removed before each run, outside
the time).  Usage: astropy_write.py FILE OUT RUNS"""
import os
import statistics
import sys
import time

from astropy.io import fits


def main():
    path, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with fits.open(path, memmap=False) as hdus:
        for hdu in hdus[1:]:
            hdu.data  # every table's rows in memory before the first write
        times = []
        for _ in range(runs):
            if os.path.exists(out):
                os.remove(out)
            start = time.perf_counter()
            hdus.writeto(out)
            times.append(time.perf_counter() - start)
    os.remove(out)
    print("%.4f" % statistics.median(times))


if __name__ == "__main__":
    main()
