/* Times the library's whole-file read and write against the plain-CFITSIO
 * baselines, and measures the memory of one read.
 *   oifits-bench time SHAPE FILE SCRATCH RUNS
 *   oifits-bench memory SHAPE FILE library|rows|chunks
 *   oifits-bench many FILE SCRATCH RUNS COUNT
 * FILE is the generator's file of SHAPE, or for "many" a small real file
 * copied COUNT times; SCRATCH is a folder for the files written. */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "baseline.h"
#include "oifile.h"
#include "scans.h"
#include "synth.h"
#include "measure.h"

typedef int (*reader)(const char *path, oi_fits *pOi, int *status);

static int library_read(const char *path, oi_fits *pOi, int *status) {
  memset(pOi, 0, sizeof *pOi);
  return read_oi_fits(path, pOi, status);
}

static const struct {
  const char *name, *label;
  reader read;
} readers[] = {
    {"library", "read_oi_fits + free_oi_fits", library_read},
    {"rows", "baseline (a) rows, cells", baseline_read_rows},
    {"chunks", "baseline (b) column chunks", baseline_read_chunks},
};
enum { NREADERS = 3, NMETHODS = NREADERS + 3 };

static int files_equal(const char *a, const char *b) {
  FILE *fa = fopen(a, "rb"), *fb = fopen(b, "rb");
  int ca = 0, cb = 0;
  while (fa && fb && (ca = getc(fa)) == (cb = getc(fb)) && ca != EOF)
    ;
  int equal = fa && fb && ca == EOF && cb == EOF;
  if (fa)
    fclose(fa);
  if (fb)
    fclose(fb);
  return equal;
}

static void write_library(const oi_fits *oi, const char *path) {
  int status = 0;
  unlink(path);
  must(write_oi_fits(path, *oi, &status), "write_oi_fits");
}

/* Every baseline's dataset, written back by the library, must give the
 * same file as the library's own read written back. */
static void check(const char *file, const char *scratch) {
  char ref[4096], out[4096];
  snprintf(ref, sizeof ref, "%s/check-library.fits", scratch);
  snprintf(out, sizeof out, "%s/check-baseline.fits", scratch);
  for (int m = 0; m < NREADERS; ++m) {
    oi_fits oi;
    int status = 0;
    must(readers[m].read(file, &oi, &status), readers[m].label);
    write_library(&oi, m == 0 ? ref : out);
    free_oi_fits(&oi);
    if (m > 0 && !files_equal(ref, out)) {
      fprintf(stderr, "%s: the dataset differs from read_oi_fits's\n",
              readers[m].label);
      exit(1);
    }
  }
  unlink(ref);
  unlink(out);
}

struct method_inputs {
  const char *file, *out;
  const oi_fits *read_back;
  const synth_file *synth;
};

/* Method m of one run: a read with free, or one of the two writes. */
static double time_method(int m, void *context) {
  const struct method_inputs *in = context;
  const char *file = in->file, *out = in->out;
  const oi_fits *read_back = in->read_back;
  const synth_file *synth = in->synth;
  int status = 0;
  unlink(out);
  double start = now();
  if (m < NREADERS) {
    oi_fits oi;
    must(readers[m].read(file, &oi, &status), readers[m].label);
    free_oi_fits(&oi);
  } else if (m == NREADERS) {
    must(write_oi_fits(out, *read_back, &status), "write_oi_fits");
  } else if (m == NREADERS + 1) {
    must(synth_write(synth, out, &status), "column-wise write");
  } else {
    must(synth_write_cells(synth, out, &status), "cell-by-cell write");
  }
  return now() - start;
}

static int time_all(const char *shape, const char *file, const char *scratch,
                    int runs) {
  synth_file synth;
  if (!synth_make(shape, &synth) || runs < 1)
    return 2;
  check(file, scratch);
  oi_fits read_back;
  int status = 0;
  must(library_read(file, &read_back, &status), "read_oi_fits");
  char out[4096];
  snprintf(out, sizeof out, "%s/written.fits", scratch);
  double med[NMETHODS];
  struct method_inputs in = {file, out, &read_back, &synth};
  time_alternating(NMETHODS, runs, time_method, &in, med);
  unlink(out);
  int best = med[1] <= med[2] ? 1 : 2;
  const int wide = strcmp(shape, "wide") == 0;
  printf("%s: %ld rows x %d channels in each of OI_VIS, OI_VIS2, OI_T3; "
         "medians of %d runs\n",
         shape, synth.nrows, synth.nwave, runs);
  for (int m = 0; m < NREADERS; ++m)
    printf("  read   %-34s %8.3f s\n", readers[m].label, med[m]);
  char label[64];
  snprintf(label, sizeof label, "library / best baseline (%s)", readers[best].name);
  /* The first chunked reader took about 0.9x-1.2x of the best baseline. */
  printf("  goal   %-34s %8.2fx (at most 0.62x)\n", label, med[0] / med[best]);
  printf("  write  %-34s %8.3f s\n", "write_oi_fits", med[NREADERS]);
  printf("  write  %-34s %8.3f s\n", "baseline column chunks", med[NREADERS + 1]);
  printf("  write  %-34s %8.3f s\n", "baseline (c) rows, cells", med[NREADERS + 2]);
  /* The first chunked writer took about 1.3x of (c) on wide tables, which
   * it wrote cell by cell, and 0.45x-0.5x of the column chunks on narrow
   * ones; the goals are 0.3x of the one and no more than the other. */
  if (wide)
    printf("  goal   %-34s %8.2fx (at most 0.40x)\n", "library / baseline (c)",
           med[NREADERS] / med[NREADERS + 2]);
  else
    printf("  goal   %-34s %8.2fx (at most 0.45x)\n", "library / column chunks",
           med[NREADERS] / med[NREADERS + 1]);
  free_oi_fits(&read_back);
  synth_free(&synth);
  return 0;
}

/* COUNT copies of `file` in `scratch`, named many-N.fits. */
static void copy_many(const char *file, const char *scratch, int count) {
  size_t size;
  char *bytes = file_contents(file, &size);
  for (int i = 0; i < count; ++i) {
    char path[4096];
    snprintf(path, sizeof path, "%s/many-%d.fits", scratch, i);
    write_copy(path, bytes, size);
  }
  free(bytes);
}

static void remove_many(const char *scratch, int count) {
  for (int i = 0; i < count; ++i) {
    char path[4096];
    snprintf(path, sizeof path, "%s/many-%d.fits", scratch, i);
    unlink(path);
  }
}

struct many_inputs {
  const char *scratch;
  int count;
};

static const struct {
  const char *label;
  reader read;
} many_readers[] = {
    {"read_oi_fits + summary + free", library_read},
    {"five scans (the first whole-file read)", scans_read},
};

/* Seconds per file for reader m to read, summarise and free every copy in
 * turn. */
static double time_files(int m, void *context) {
  const struct many_inputs *in = context;
  const char *scratch = in->scratch;
  const int count = in->count;
  const reader read = many_readers[m].read;
  const char *label = many_readers[m].label;
  double start = now();
  for (int i = 0; i < count; ++i) {
    char path[4096];
    snprintf(path, sizeof path, "%s/many-%d.fits", scratch, i);
    oi_fits oi;
    int status = 0;
    must(read(path, &oi, &status), label);
    if (!format_oi_fits_summary(&oi))
      exit(1);
    free_oi_fits(&oi);
  }
  return (now() - start) / count;
}

static int time_many(const char *file, const char *scratch, int runs,
                     int count) {
  if (runs < 1 || count < 1)
    return 2;
  char ref[4096], out[4096];
  snprintf(ref, sizeof ref, "%s/check-library.fits", scratch);
  snprintf(out, sizeof out, "%s/check-scans.fits", scratch);
  for (int m = 0; m < 2; ++m) {
    oi_fits oi;
    int status = 0;
    must(many_readers[m].read(file, &oi, &status), many_readers[m].label);
    write_library(&oi, m == 0 ? ref : out);
    free_oi_fits(&oi);
  }
  if (!files_equal(ref, out)) {
    fprintf(stderr, "the five scans' dataset differs from read_oi_fits's\n");
    exit(1);
  }
  unlink(ref);
  unlink(out);
  copy_many(file, scratch, count);
  double med[2];
  struct many_inputs in = {scratch, count};
  time_alternating(2, runs, time_files, &in, med);
  remove_many(scratch, count);
  const char *name = strrchr(file, '/');
  printf("many: %d copies of %s read one after another; medians of %d runs\n",
         count, name ? name + 1 : file, runs);
  for (int m = 0; m < 2; ++m) {
    printf("  read   %-40s %8.1f us a file\n", many_readers[m].label, 1e6 * med[m]);
  }
  printf("  goal   %-40s %8.2fx (at most 0.40x)\n", "read_oi_fits / five scans",
         med[0] / med[1]);
  return 0;
}

static int memory(const char *shape, const char *file, const char *method) {
  synth_file synth;
  if (!synth_make(shape, &synth))
    return 2;
  size_t held = synth_record_bytes(&synth);
  synth_free(&synth);
  malloc_trim(0);
  int m = 0;
  while (m < NREADERS && strcmp(readers[m].name, method) != 0)
    ++m;
  if (m == NREADERS)
    return 2;
  /* The generated data above may leave its pages resident; start afresh. */
  FILE *clear = fopen("/proc/self/clear_refs", "w");
  if (clear) {
    fputs("5", clear); /* resets the peak to the current size */
    fclose(clear);
  }
  long before = peak_rss_kb();
  oi_fits oi;
  int status = 0;
  must(readers[m].read(file, &oi, &status), readers[m].label);
  long grown = peak_rss_kb() - before;
  struct mallinfo2 info = mallinfo2();
  double mb = 1024.0 * 1024.0;
  printf("  memory %-28s peak RSS +%7.1f MB for %7.1f MB of records "
         "(%.2fx; allocator holds %.1f MB, %.2fx)\n",
         readers[m].label, grown / 1024.0, held / mb, grown * 1024.0 / held,
         (info.uordblks + info.hblkhd) / mb,
         (double)(info.uordblks + info.hblkhd) / held);
  free_oi_fits(&oi);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 6 && strcmp(argv[1], "time") == 0)
    return time_all(argv[2], argv[3], argv[4], atoi(argv[5]));
  if (argc == 5 && strcmp(argv[1], "memory") == 0)
    return memory(argv[2], argv[3], argv[4]);
  if (argc == 6 && strcmp(argv[1], "many") == 0)
    return time_many(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]));
  fprintf(stderr,
          "usage: %s time SHAPE FILE SCRATCH RUNS\n"
          "       %s memory SHAPE FILE library|rows|chunks\n"
          "       %s many FILE SCRATCH RUNS COUNT\n",
          argv[0], argv[0], argv[0]);
  return 2;
}
