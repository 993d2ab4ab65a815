/* The revision-2 write against the floor: oi2_write of a dataset read
 * from FILE, and write() of the bytes oi2_write gives, each into a new
 * file of SCRATCH (removed before each run, outside the time), medians of
 * RUNS alternating runs.  Prints the two medians in seconds on
 * one line, "OI2_WRITE WRITE"; bench/run prints them with astropy's.
 *   oifits-bench-write FILE SCRATCH RUNS */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "oifits2.h"
#include "measure.h"

enum { OI2_WRITE, PLAIN_WRITE, NMETHODS };

struct inputs {
  oi2_dataset d;
  char out[4096];
  void *bytes;
  size_t size;
};

/* write() of the whole buffer into a new file, as a program holding the
 * file's bytes would. */
static void write_bytes(const char *path, const void *bytes, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const char *p = bytes;
  while (fd >= 0 && size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0)
      break;
    p += n, size -= (size_t)n;
  }
  if (fd < 0 || size > 0 || close(fd) != 0) {
    perror(path);
    exit(1);
  }
}

static double run(int m, void *context) {
  struct inputs *in = context;
  remove(in->out);
  STATUS status = 0;
  double start = now();
  if (m == OI2_WRITE)
    must(oi2_write(in->out, &in->d, &status), "oi2_write");
  else
    write_bytes(in->out, in->bytes, in->size);
  return now() - start;
}

int main(int argc, char **argv) {
  if (argc != 4 || atoi(argv[3]) < 1) {
    fputs("usage: oifits-bench-write FILE SCRATCH RUNS\n", stderr);
    return 2;
  }
  const char *file = argv[1], *scratch = argv[2];
  const int runs = atoi(argv[3]);
  struct inputs in;
  memset(&in, 0, sizeof in);
  snprintf(in.out, sizeof in.out, "%s/write2-out.fits", scratch);
  STATUS status = 0;
  must(oi2_read(file, &in.d, &status), "oi2_read");
  must(oi2_write_memory(&in.d, &in.bytes, &in.size, &status), "oi2_write_memory");
  double med[NMETHODS];
  time_alternating(NMETHODS, runs, run, &in, med);
  remove(in.out);
  free(in.bytes);
  oi2_dataset_free(&in.d);
  printf("%.4f %.4f\n", med[OI2_WRITE], med[PLAIN_WRITE]);
  return 0;
}
