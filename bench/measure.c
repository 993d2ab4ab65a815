/*
 * Supplies the helpers that benchmark programs time and report with. The file and allocation
 * helpers end the process with a message on stderr when they fail, so their callers have no error
 * code to test; peak_rss_kb instead reports failure by its return value. time_alternating gathers
 * the samples and hands each method's slice to median.
 */
#include "measure.h"

#include <fitsio.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

void must(int status, const char *what) {
  if (status) {
    fprintf(stderr, "%s failed:\n", what);
    fits_report_error(stderr, status);
    exit(1);
  }
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

double median(double *t, int n) {
  qsort(t, n, sizeof *t, by_value);
  /* Sorted times 1, 2, 3, 10 give the mean of t[1] and t[2], 2.5; n must be at least 1. */
  return n % 2 ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
}

void time_alternating(int n, int runs, double (*run)(int m, void *context), void *context,
                      double *medians) {
  double *t = calloc((size_t)n * runs, sizeof(double));
  if (!t) {
    fputs("out of memory\n", stderr);
    exit(1);
  }
  for (int r = 0; r < runs; ++r)
    for (int k = 0; k < n; ++k) {
      int m = (r + k) % n;
      t[m * runs + r] = run(m, context);
    }
  for (int m = 0; m < n; ++m)
    medians[m] = median(t + m * runs, runs);
  free(t);
}

long peak_rss_kb(void) {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  while (f && fgets(line, sizeof line, f))
    if (sscanf(line, "VmHWM: %ld kB", &kb) == 1)
      break;
  if (f)
    fclose(f);
  return kb;
}

char *file_contents(const char *file, size_t *size) {
  FILE *in = fopen(file, "rb");
  if (!in || fseek(in, 0, SEEK_END) != 0) {
    perror(file);
    exit(1);
  }
  const long n = ftell(in);
  rewind(in);
  /* malloc(0) may return NULL, which would look like a failure, so an empty file still gets one
     byte. */
  char *bytes = malloc(n > 0 ? (size_t)n : 1);
  if (n < 0 || !bytes || fread(bytes, 1, (size_t)n, in) != (size_t)n) {
    perror(file);
    exit(1);
  }
  fclose(in);
  *size = (size_t)n;
  return bytes;
}

void write_copy(const char *path, const char *bytes, size_t size) {
  FILE *out = fopen(path, "wb");
  /* fclose is checked too, because buffered bytes may fail to reach the file only then. */
  if (!out || fwrite(bytes, 1, size, out) != size || fclose(out) != 0) {
    perror(path);
    exit(1);
  }
}
