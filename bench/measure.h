/* What the benchmark programs share: a clock, a stop on failure, medians
 * and the peak resident memory. */
#ifndef OIFITS_BENCH_MEASURE_H
#define OIFITS_BENCH_MEASURE_H

/* Seconds on a monotonic clock. */
double now(void);
/* Reports CFITSIO's messages and exits when status is set. */
void must(int status, const char *what);
/* The median of n times; sorts them. */
double median(double *t, int n);
/* The process's peak resident memory in kB, or -1. */
long peak_rss_kb(void);

#endif
