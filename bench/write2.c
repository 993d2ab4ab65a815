/* The revision-2 write against the floor: oi2_write of a dataset read
 * from FILE, and write() of the bytes oi2_write gives, each into a new
 * file of SCRATCH (removed before each run, outside the time), medians of
 * RUNS alternating runs.  write() goes from the buffer oi2_write_memory
 * gives; the same write staged as oi2_write stages a new file (made in a
 * private folder, then given its name), and one from a copy of the bytes
 * on huge pages, as the writer's own buffers and numpy's large arrays
 * are, show what each costs beside it, as does one whose file's blocks
 * are reserved first (fallocate, the file's size kept), as numpy's tofile
 * reserves them before it writes an array (and so astropy's writeto) and
 * oi2_write before it writes a table's rows.  Prints the five medians in
 * seconds on one line, "OI2_WRITE WRITE STAGED HUGE RESERVED"; bench/run
 * prints them with astropy's.
 *   oifits-bench-write FILE SCRATCH RUNS */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "oifits2.h"
#include "measure.h"

enum { OI2_WRITE, PLAIN_WRITE, STAGED_WRITE, HUGE_WRITE, RESERVED_WRITE, NMETHODS };

struct inputs {
  oi2_dataset d;
  char out[4096], folder[4096], staged[4096];
  void *bytes, *huge;
  size_t size;
};

/* write() of the whole buffer into a new file, as a program holding the
 * file's bytes would, its blocks first reserved where `reserve`. */
static void write_bytes(const char *path, const void *bytes, size_t size, int reserve) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0 && reserve)
    fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)size);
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

/* The same, into a file of a folder made for it beside the target, which
 * then takes the target's name, the folder removed. */
static void write_staged(struct inputs *in) {
  strcpy(in->folder, in->out);
  strcpy(strrchr(in->folder, '/') + 1, ".stage-XXXXXX");
  if (!mkdtemp(in->folder)) {
    perror(in->folder);
    exit(1);
  }
  snprintf(in->staged, sizeof in->staged, "%s/new.fits", in->folder);
  write_bytes(in->staged, in->bytes, in->size, 0);
  if (rename(in->staged, in->out) != 0 || rmdir(in->folder) != 0) {
    perror(in->staged);
    exit(1);
  }
}

/* A copy of the bytes on transparent huge pages, or null. */
static void *huge_copy(const void *bytes, size_t size) {
  const size_t page = (size_t)2 << 20, whole = (size + page - 1) / page * page;
  void *p = NULL;
  if (posix_memalign(&p, page, whole) != 0)
    return NULL;
  madvise(p, whole, MADV_HUGEPAGE);
  memcpy(p, bytes, size);
  return p;
}

static double run(int m, void *context) {
  struct inputs *in = context;
  remove(in->out);
  STATUS status = 0;
  double start = now();
  if (m == OI2_WRITE)
    must(oi2_write(in->out, &in->d, &status), "oi2_write");
  else if (m == STAGED_WRITE)
    write_staged(in);
  else
    write_bytes(in->out, m == HUGE_WRITE ? in->huge : in->bytes, in->size, m == RESERVED_WRITE);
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
  in.huge = huge_copy(in.bytes, in.size);
  if (!in.huge) {
    fputs("oifits-bench-write: no memory for a copy\n", stderr);
    return 1;
  }
  double med[NMETHODS];
  time_alternating(NMETHODS, runs, run, &in, med);
  remove(in.out);
  free(in.bytes);
  free(in.huge);
  oi2_dataset_free(&in.d);
  printf("%.4f %.4f %.4f %.4f %.4f\n", med[OI2_WRITE], med[PLAIN_WRITE], med[STAGED_WRITE],
         med[HUGE_WRITE], med[RESERVED_WRITE]);
  return 0;
}
