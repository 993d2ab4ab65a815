"""Reference figure: astropy reading every column of every table of an
OI-FITS file into memory.  Usage: astropy_read.py FILE RUNS"""
import statistics
import sys
import time

from astropy.io import fits


def read_all(path):
    with fits.open(path, memmap=False) as hdus:
        for hdu in hdus[1:]:
            for name in hdu.columns.names:
                hdu.data[name].copy()


def main():
    path, runs = sys.argv[1], int(sys.argv[2])
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        read_all(path)
        times.append(time.perf_counter() - start)
    print("%.3f" % statistics.median(times))


if __name__ == "__main__":
    main()
