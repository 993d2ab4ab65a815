/* Times checking against reading: oi2_read + oi2_dataset_free, the check
 * of the dataset read (oi2_check_dataset) and the whole oi2_check_file
 * (one read, keeping the stored formats, then the check), medians of RUNS
 * alternating runs.
 *   oifits-bench-check FILE RUNS */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oifits2_check.h"
#include "measure.h"

/* The first three values are the method numbers that run receives and the places of their medians
   in med; NMETHODS must stay last to be their count. */
enum { READ, CHECK, CHECK_FILE, NMETHODS };

struct inputs {
  const char *file;
  const oi2_dataset *read_back;
};

/* Times one method. CHECK works on the dataset main has already read, so it touches no file, while
   the other two read the file afresh. */
static double run(int m, void *context) {
  const struct inputs *in = context;
  const char *file = in->file;
  STATUS status = 0;
  oi2_dataset d;
  oi2_findings f = {0, NULL};
  memset(&d, 0, sizeof d);
  double start = now();
  if (m == READ) {
    must(oi2_read(file, &d, &status), "oi2_read");
    oi2_dataset_free(&d);
  } else if (m == CHECK) {
    must(oi2_check_dataset(in->read_back, &f, &status), "oi2_check_dataset");
  } else {
    must(oi2_check_file(file, &f, &status), "oi2_check_file");
  }
  /* Freed before the clock is read, so the cost of releasing findings counts towards both checks.
     For READ the list is still empty. */
  oi2_findings_free(&f);
  return now() - start;
}

int main(int argc, char **argv) {
  /* atoi gives 0 for text that is not a number, so such a RUNS is refused too. */
  if (argc != 3 || atoi(argv[2]) < 1) {
    fputs("usage: oifits-bench-check FILE RUNS\n", stderr);
    return 2;
  }
  const char *file = argv[1];
  int runs = atoi(argv[2]);
  STATUS status = 0;
  oi2_dataset d;
  memset(&d, 0, sizeof d);
  /* This dataset is shared by all CHECK runs and must stay alive until the timing is done. */
  must(oi2_read(file, &d, &status), "oi2_read");
  double med[NMETHODS];
  struct inputs in = {file, &d};
  time_alternating(NMETHODS, runs, run, &in, med);
  oi2_findings f = {0, NULL};
  /* run discards its findings, so one more untimed check supplies the count printed below. */
  must(oi2_check_dataset(&d, &f, &status), "oi2_check_dataset");
  printf("  check  %-34s %8.3f s\n", "oi2_read + oi2_dataset_free", med[READ]);
  printf("  check  %-34s %8.3f s (%zu findings)\n", "oi2_check_dataset", med[CHECK], f.count);
  printf("  check  %-34s %8.3f s\n", "oi2_check_file", med[CHECK_FILE]);
  /* With medians of 0.50 s for reading and 0.10 s for checking, this prints 0.20x. */
  printf("  check  %-34s %8.2fx\n", "check / read", med[CHECK] / med[READ]);
  printf("  check  %-34s %8.2fx\n", "check_file / read", med[CHECK_FILE] / med[READ]);
  oi2_findings_free(&f);
  oi2_dataset_free(&d);
  return 0;
}
