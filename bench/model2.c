/* Both models side by side: whole-file read and write of the revision-1
 * records (read_oi_fits, write_oi_fits) and of the revision-2 model
 * (oi2_read, oi2_write), medians of RUNS alternating runs, with the goals
 * as ratios; or the peak resident memory of one revision-2 read against
 * the bytes of its column blocks.
 *   oifits-bench-model2 time SHAPE FILE SCRATCH RUNS
 *   oifits-bench-model2 memory FILE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "oifile.h"
#include "oifits2.h"
#include "measure.h"

enum { READ1, READ2, WRITE1, WRITE2, READ2_4, READ2_8, NMETHODS };
static const char *const labels[NMETHODS] = {
    "read_oi_fits + free_oi_fits", "oi2_read + oi2_dataset_free", "write_oi_fits",
    "oi2_write", "oi2_read_with, 4 threads", "oi2_read_with, 8 threads"};
/* Methods not named here get 0, which is how run tells the threaded reads from the writes below
   them. */
static const int threads[NMETHODS] = {[READ2_4] = 4, [READ2_8] = 8};

/* What run needs beside the method number. Both models are loaded before the timing starts, so the
   write methods time the write alone. */
struct inputs {
  const char *file;
  char out[4096];
  oi_fits oi;
  oi2_dataset d;
};

static double run(int m, void *context) {
  struct inputs *in = context;
  STATUS status = 0;
  /* For the reads the clock covers the release as well as the read, in both models alike. A
     failure exits inside must, so no time of a partial run is ever returned. */
  double start = now();
  if (m == READ1) {
    oi_fits oi;
    memset(&oi, 0, sizeof oi);
    must(read_oi_fits(in->file, &oi, &status), labels[m]);
    free_oi_fits(&oi);
  } else if (m == READ2) {
    oi2_dataset d;
    memset(&d, 0, sizeof d);
    must(oi2_read(in->file, &d, &status), labels[m]);
    oi2_dataset_free(&d);
  } else if (threads[m]) {
    oi2_read_options options = {threads[m], 0, NULL};
    oi2_dataset d;
    memset(&d, 0, sizeof d);
    must(oi2_read_with(in->file, &d, &options, &status), labels[m]);
    oi2_dataset_free(&d);
  } else if (m == WRITE1) {
    must(write_oi_fits(in->out, in->oi, &status), labels[m]);
  } else {
    must(oi2_write(in->out, &in->d, &status), labels[m]);
  }
  return now() - start;
}

static int time_models(const char *shape, const char *file, const char *scratch, int runs) {
  struct inputs in;
  memset(&in, 0, sizeof in);
  in.file = file;
  /* The leading '!' tells CFITSIO to replace an existing file; without it the second write to the
     same path would fail. */
  snprintf(in.out, sizeof in.out, "!%s/model2-out.fits", scratch);
  STATUS status = 0;
  must(read_oi_fits(file, &in.oi, &status), labels[READ1]);
  must(oi2_read(file, &in.d, &status), labels[READ2]);
  double med[NMETHODS];
  time_alternating(NMETHODS, runs, run, &in, med);
  /* Skips the '!', which is not part of the name on disk. */
  remove(in.out + 1);
  free_oi_fits(&in.oi);
  oi2_dataset_free(&in.d);
  /* SHAPE only picks the limit printed beside the ratio; it has no effect on what is run. */
  const double read_goal = strcmp(shape, "narrow") == 0 ? 1.0 / 3 : 0.5;
  for (int m = 0; m < NMETHODS; ++m)
    printf("  model  %-34s %8.3f s\n", labels[m], med[m]);
  printf("  goal   %-34s %8.2fx (at most %.2fx)\n", "oi2_read / read_oi_fits",
         med[READ2] / med[READ1], read_goal);
  printf("  goal   %-34s %8.2fx (at most 1.00x)\n", "oi2_write / write_oi_fits",
         med[WRITE2] / med[WRITE1]);
  printf("  goal   %-34s %8.2fx (at most 0.30x; 4 threads %.2fx)\n",
         "oi2_read, 8 threads / read_oi_fits", med[READ2_8] / med[READ1],
         med[READ2_4] / med[READ1]);
  return 0;
}

/* The bytes of every column block the dataset holds. */
static double block_bytes(const oi2_dataset *d) {
  /* Bytes per value, indexed by column type. A present OI2_DOUBLE column of 1000 rows with 4
     values each adds 1000 * 4 * 8 = 32000 bytes; an absent column adds nothing. */
  static const size_t size[] = {[OI2_INT] = 4,    [OI2_FLOAT] = 4, [OI2_DOUBLE] = 8,
                                [OI2_BOOL] = 1,   [OI2_STRING] = OI2_TEXT_SIZE,
                                [OI2_COMPLEX] = 8};
  double bytes = 0;
  for (size_t t = 0; t < d->ntables; ++t) {
    oi2_table *table = d->tables[t];
    for (int i = 0; i < oi2_ncolumns(table->kind); ++i) {
      const int *present = oi2_column_field(table, i); /* each column starts with it */
      if (*present)
        bytes += (double)table->numrec * oi2_column_values(table, i) *
                 size[oi2_column(table->kind, i)->type];
    }
  }
  return bytes;
}

static int memory(const char *file) {
  /* The peak is a high-water mark that does not fall when memory is freed, so an earlier, larger
     use in this process would hide the growth. Hence one read per process, with the mark taken
     just before it. */
  long before = peak_rss_kb();
  oi2_dataset d;
  memset(&d, 0, sizeof d);
  STATUS status = 0;
  must(oi2_read(file, &d, &status), labels[READ2]);
  long grown = peak_rss_kb() - before;
  double held = block_bytes(&d), mb = 1024.0 * 1024.0;
  /* grown is in kB and held in bytes: a growth of 2200 kB for 2048000 bytes of columns prints 2200
     * 1024 / 2048000 = 1.10x. */
  printf("  memory %-28s peak RSS +%7.1f MB for %7.1f MB of columns (%.2fx; at most 1.10x)\n",
         labels[READ2], grown / 1024.0, held / mb, grown * 1024.0 / held);
  oi2_dataset_free(&d);
  return 0;
}

int main(int argc, char **argv) {
  /* atoi gives 0 for text that is not a number, so a bad RUNS ends at the usage message and median
     is not called with an empty set. */
  if (argc == 6 && strcmp(argv[1], "time") == 0 && atoi(argv[5]) >= 1)
    return time_models(argv[2], argv[3], argv[4], atoi(argv[5]));
  if (argc == 3 && strcmp(argv[1], "memory") == 0)
    return memory(argv[2]);
  fputs("usage: oifits-bench-model2 time SHAPE FILE SCRATCH RUNS\n"
        "       oifits-bench-model2 memory FILE\n", stderr);
  return 2;
}
