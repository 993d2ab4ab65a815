/* The whole-file read as the library first did it, kept as the benchmark's
 * baseline for many small files: the target table, then each kind of
 * table in a scan of its own from the primary HDU, through the library's
 * public table readers. */
#ifndef OIFITS_BENCH_SCANS_H
#define OIFITS_BENCH_SCANS_H

#include "oifile.h"

int scans_read(const char *path, oi_fits *pOi, int *status);

#endif
