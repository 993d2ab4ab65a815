/* Times merging COUNT copies of a corpus-sized file against reading them.
 *   oifits-bench-merge FILE SCRATCH RUNS COUNT
 * Copies FILE COUNT times into SCRATCH (merge-N.fits), then times, RUNS
 * times each: reading every copy (oi2_read, oi2_dataset_free); merging them
 * from their files (oi2_merge_files: each read once, its SHA-256, the
 * merge); the merge alone of the datasets read; and the merge from files
 * followed by the write of the result.  Prints medians and the ratio of
 * the merge from files to the reads. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "measure.h"
#include "oifits2.h"
#include "oifits2_merge.h"

static char **copies(const char *file, const char *scratch, int count) {
  size_t size;
  char *bytes = file_contents(file, &size);
  char **names = calloc((size_t)count, sizeof *names);
  for (int i = 0; i < count; ++i) {
    names[i] = malloc(strlen(scratch) + 32);
    sprintf(names[i], "%s/merge-%d.fits", scratch, i);
    write_copy(names[i], bytes, size);
  }
  free(bytes);
  return names;
}

static double time_reads(char **names, int count) {
  double t0 = now();
  for (int i = 0; i < count; ++i) {
    oi2_dataset d = {0};
    int status = 0;
    must(oi2_read(names[i], &d, &status), names[i]);
    oi2_dataset_free(&d);
  }
  return now() - t0;
}

static double time_merge_files(char **names, int count, const char *out) {
  oi2_dataset d = {0};
  int status = 0;
  double t0 = now();
  must(oi2_merge_files((const char *const *)names, (size_t)count, NULL, &d, NULL, &status),
       "merge");
  if (out)
    must(oi2_write(out, &d, &status), out);
  oi2_dataset_free(&d);
  return now() - t0;
}

static double time_merge_alone(char **names, int count) {
  oi2_dataset *read = calloc((size_t)count, sizeof *read);
  oi2_merge_input *inputs = calloc((size_t)count, sizeof *inputs);
  int status = 0;
  for (int i = 0; i < count; ++i) {
    must(oi2_read(names[i], &read[i], &status), names[i]);
    inputs[i].dataset = &read[i];
    inputs[i].name = names[i];
  }
  oi2_dataset d = {0};
  double t0 = now();
  must(oi2_merge(inputs, (size_t)count, NULL, &d, NULL, &status), "merge");
  oi2_dataset_free(&d);
  double t = now() - t0;
  for (int i = 0; i < count; ++i)
    oi2_dataset_free(&read[i]);
  free(read);
  free(inputs);
  return t;
}

int main(int argc, char *argv[]) {
  if (argc != 5) {
    fprintf(stderr, "usage: oifits-bench-merge FILE SCRATCH RUNS COUNT\n");
    return 2;
  }
  const int runs = atoi(argv[3]), count = atoi(argv[4]);
  if (runs < 1 || count < 1)
    return 2;
  char **names = copies(argv[1], argv[2], count);
  char out[4096];
  snprintf(out, sizeof out, "!%s/merged.fits", argv[2]);
  double *t[4];
  for (int m = 0; m < 4; ++m)
    t[m] = calloc((size_t)runs, sizeof(double));
  for (int r = 0; r < runs; ++r) { /* interleaved: noise falls on every method alike */
    t[0][r] = time_reads(names, count);
    t[1][r] = time_merge_files(names, count, NULL);
    t[2][r] = time_merge_alone(names, count);
    t[3][r] = time_merge_files(names, count, out);
  }
  const char *labels[4] = {"oi2_read of each", "oi2_merge_files", "oi2_merge of those read",
                           "oi2_merge_files + oi2_write"};
  double med[4];
  printf("merge: %d copies of %s\n", count, argv[1]);
  for (int m = 0; m < 4; ++m) {
    med[m] = median(t[m], runs);
    printf("  merge  %-34s %8.4f s\n", labels[m], med[m]);
  }
  printf("  goal   %-34s %8.2fx (at most 1.50x)\n", "merge_files / reads", med[1] / med[0]);
  for (int i = 0; i < count; ++i) {
    unlink(names[i]);
    free(names[i]);
  }
  unlink(out + 1);
  free(names);
  for (int m = 0; m < 4; ++m)
    free(t[m]);
  return 0;
}
