/* What the benchmark programs share: a clock, a stop on failure, medians,
 * whole files read and written, and the peak resident memory. */
#ifndef OIFITS_BENCH_MEASURE_H
#define OIFITS_BENCH_MEASURE_H

#include <stddef.h>

/* Seconds on a monotonic clock. */
double now(void);
/* Reports CFITSIO's messages and exits when status is set. */
void must(int status, const char *what);
/* The median of n times; sorts them. */
double median(double *t, int n);
/* Runs `run(m, context)` for each of n methods, RUNS times each, the
 * order rotating from run to run so that no method always follows the same
 * one (a write's dirty pages, the allocator's state), and puts the median
 * seconds of method m (what run gives) in medians[m]. */
void time_alternating(int n, int runs, double (*run)(int m, void *context), void *context,
                      double *medians);
/* The whole of `file` in a malloc'd block of *size bytes; exits when it
 * cannot be read. */
char *file_contents(const char *file, size_t *size);
/* Writes the bytes to a new file at `path`; exits when that fails.  The
 * programs' copies of a small real file are made so. */
void write_copy(const char *path, const char *bytes, size_t size);
/* The process's peak resident memory in kB, or -1. */
long peak_rss_kb(void);

#endif
