/* The reading baselines: plain CFITSIO filling the same dataset record as
 * read_oi_fits (every row with its own malloc'd per-channel arrays). */
#ifndef OIFITS_BENCH_BASELINE_H
#define OIFITS_BENCH_BASELINE_H

#include "oifile.h"

/* (a) Rows in file order, one fits_read_col per cell, column numbers
 * looked up once per table. */
int baseline_read_rows(const char *path, oi_fits *pOi, int *status);

/* (b) Column by column in chunks of CFITSIO's optimal row count, each chunk
 * copied into the rows. */
int baseline_read_chunks(const char *path, oi_fits *pOi, int *status);

#endif
