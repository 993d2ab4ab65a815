/* The revision-2 read against its floors and its peers, as ratios measured
 * in one run (medians of RUNS alternating runs):
 *   oifits-bench-read2 shape SHAPE FILE RUNS [OLD_LIB]
 *     oi2_read against read() of the whole file into one buffer, and
 *     oi2_read_with on 8 threads against one thread;
 *   oifits-bench-read2 files RUNS [OLD_LIB] -- FILE...
 *     each file (a real one, of a few milliseconds) read by oi2_read, by
 *     read_oi_fits and on 1 and 8 threads.
 * OLD_LIB is another build's liboifits.so (an older commit, "today's"):
 * its oi2_read is timed beside this one's, in the same process, bound to
 * its own functions (RTLD_DEEPBIND), not to this build's of the same name. */
#define _GNU_SOURCE /* RTLD_DEEPBIND */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "measure.h"
#include "oifile.h"
#include "oifits2.h"

typedef STATUS (*read2_fn)(const char *, oi2_dataset *, const oi2_read_options *, STATUS *);
typedef void (*free2_fn)(oi2_dataset *);

/* oi2_read_with and oi2_dataset_free of this build or of OLD_LIB. */
struct library {
  read2_fn read;
  free2_fn release;
};

static struct library this_library = {oi2_read_with, oi2_dataset_free};

static int open_old(const char *path, struct library *old) {
  if (!path || !*path)
    return 0;
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (!handle) {
    fprintf(stderr, "oifits-bench-read2: %s\n", dlerror());
    exit(1);
  }
  old->read = (read2_fn)dlsym(handle, "oi2_read_with");
  old->release = (free2_fn)dlsym(handle, "oi2_dataset_free");
  if (!old->read || !old->release) {
    fprintf(stderr, "oifits-bench-read2: %s lacks oi2_read_with\n", path);
    exit(1);
  }
  return 1;
}

enum { FLOOR, READ2, ONE, EIGHT, READ1, OLD, OLD_EIGHT, NMETHODS };
static const char *const labels[NMETHODS] = {
    "read() of the file", "oi2_read",        "oi2_read_with, 1 thread",
    "oi2_read_with, 8 threads", "read_oi_fits", "today's oi2_read",
    "today's oi2_read_with, 8 threads"};

/* The buffer read() fills: one, allocated and touched before the runs, so
 * that the floor is the read itself. */
static char *whole_buffer;
static off_t whole_size;

static off_t file_size(const char *file) {
  struct stat st;
  if (stat(file, &st) != 0) {
    perror(file);
    exit(1);
  }
  return st.st_size;
}

static void read_whole(const char *file) {
  int fd = open(file, O_RDONLY);
  if (fd < 0) {
    perror(file);
    exit(1);
  }
  for (off_t done = 0; done < whole_size;) {
    ssize_t n = read(fd, whole_buffer + done, whole_size - done);
    if (n <= 0) {
      perror(file);
      exit(1);
    }
    done += n;
  }
  close(fd);
}

static void read_model(const struct library *lib, const char *file, int threads) {
  oi2_read_options options = {threads, 0, NULL};
  oi2_dataset d;
  memset(&d, 0, sizeof d);
  STATUS status = 0;
  must(lib->read(file, &d, threads ? &options : NULL, &status), "oi2_read_with");
  lib->release(&d);
}

/* Standard output (fd 1: read_oi_fits's revision warnings) or also standard
 * error (fd 2: its report of a failure) to /dev/null, or back. */
static int null_fd = -1, saved_fd[3] = {-1, -1, -1};
static void quiet(int on, int last_fd) {
  fflush(stdout);
  fflush(stderr);
  if (null_fd < 0)
    null_fd = open("/dev/null", O_WRONLY);
  for (int fd = 1; fd <= last_fd; ++fd) {
    if (saved_fd[fd] < 0)
      saved_fd[fd] = dup(fd);
    dup2(on ? null_fd : saved_fd[fd], fd);
  }
}

/* Whether read_oi_fits reads the file (quietly). */
static int reads_as_rev1(const char *file) {
  oi_fits oi;
  memset(&oi, 0, sizeof oi);
  STATUS status = 0;
  quiet(1, 2);
  read_oi_fits(file, &oi, &status);
  quiet(0, 2);
  if (status == 0)
    free_oi_fits(&oi);
  fits_clear_errmsg();
  return status == 0;
}

/* One run of method m on the file, `repeat` times over; its seconds. */
static double run(int m, const char *file, const struct library *old, int repeat) {
  double start = now();
  for (int k = 0; k < repeat; ++k) {
    STATUS status = 0;
    oi_fits oi;
    switch (m) {
    case FLOOR:
      read_whole(file);
      break;
    case READ2:
      read_model(&this_library, file, 0);
      break;
    case ONE:
      read_model(&this_library, file, 1);
      break;
    case EIGHT:
      read_model(&this_library, file, 8);
      break;
    case READ1:
      memset(&oi, 0, sizeof oi);
      must(read_oi_fits(file, &oi, &status), labels[m]);
      free_oi_fits(&oi);
      break;
    case OLD:
      read_model(old, file, 0);
      break;
    default:
      read_model(old, file, 8);
    }
  }
  return (now() - start) / repeat;
}

/* Medians of `runs` alternating runs of the methods in `use`. */
static void time_methods(const int *use, const char *file, const struct library *old,
                         int runs, int repeat, double *med) {
  double *t = calloc((size_t)runs * NMETHODS, sizeof(double));
  for (int r = 0; r < runs; ++r)
    for (int k = 0; k < NMETHODS; ++k) {
      int m = (r + k) % NMETHODS;
      if (use[m])
        t[m * runs + r] = run(m, file, old, repeat);
    }
  for (int m = 0; m < NMETHODS; ++m)
    med[m] = use[m] ? median(t + m * runs, runs) : 0;
  free(t);
}

static void ratio(const char *what, double value, const char *goal) {
  printf("  goal   %-44s %7.2fx %s\n", what, value, goal);
}

static int shape(const char *name, const char *file, int runs, const char *old_path) {
  struct library old;
  const int have_old = open_old(old_path, &old);
  const int use[NMETHODS] = {1, 1, 1, 1, 0, have_old, have_old};
  double med[NMETHODS];
  whole_size = file_size(file);
  whole_buffer = malloc(whole_size + 1);
  memset(whole_buffer, 0, whole_size + 1);
  time_methods(use, file, &old, runs, 1, med);
  for (int m = 0; m < NMETHODS; ++m)
    if (use[m])
      printf("  read2  %-44s %8.4f s\n", labels[m], med[m]);
  const int narrow = strcmp(name, "narrow") == 0;
  ratio("oi2_read / read() of the file", med[READ2] / med[FLOOR],
        narrow ? "(at most 2.50x)" : "(at most 1.50x)");
  ratio("oi2_read_with: 8 threads / 1 thread", med[EIGHT] / med[ONE],
        strcmp(name, "huge") == 0 ? "(at most 1/3.5 = 0.29x)" : "(at most 1.05x)");
  if (have_old) {
    ratio("oi2_read / today's oi2_read", med[READ2] / med[OLD], "");
    ratio("8 threads / today's 8 threads", med[EIGHT] / med[OLD_EIGHT], "");
  }
  return 0;
}

/* Repeats a file's read until a run takes about 20 ms. */
static int repeats_of(const char *file) {
  double t = run(READ2, file, NULL, 3);
  int n = (int)(0.02 / (t > 1e-6 ? t : 1e-6));
  return n < 1 ? 1 : n;
}

static int files(int runs, const char *old_path, int nfiles, char **names) {
  struct library old;
  const int have_old = open_old(old_path, &old);
  const int use[NMETHODS] = {0, 1, 1, 1, 1, have_old, 0};
  double worst1 = 0, worst8 = 0;
  printf("  files  %-40s %9s %8s %8s %8s\n", "file", "oi2_read",
         "/rev1", "/today", "8t/1t");
  printf("  files  %-40s %9s %8s %8s %8s\n", "", "ms", "(-: no", "", "");
  printf("  files  %-40s %9s %8s %8s %8s\n", "", "", "rev1)", "", "");
  for (int f = 0; f < nfiles; ++f) {
    double med[NMETHODS];
    int here[NMETHODS];
    memcpy(here, use, sizeof here);
    here[READ1] = reads_as_rev1(names[f]);
    quiet(1, 1);
    time_methods(here, names[f], &old, runs, repeats_of(names[f]), med);
    quiet(0, 1);
    const char *base = strrchr(names[f], '/') ? strrchr(names[f], '/') + 1 : names[f];
    const double r1 = here[READ1] ? med[READ2] / med[READ1] : 0, r8 = med[EIGHT] / med[ONE];
    worst1 = r1 > worst1 ? r1 : worst1;
    worst8 = r8 > worst8 ? r8 : worst8;
    printf("  files  %-40.40s %9.3f", base, 1e3 * med[READ2]);
    if (here[READ1])
      printf(" %7.2fx", r1);
    else
      printf(" %8s", "-");
    if (have_old)
      printf(" %7.2fx", med[READ2] / med[OLD]);
    else
      printf(" %8s", "-");
    printf(" %7.2fx\n", r8);
  }
  ratio("worst oi2_read / read_oi_fits", worst1, "(at most 1.00x)");
  ratio("worst oi2_read_with: 8 threads / 1 thread", worst8, "(at most 1.05x)");
  if (have_old)
    printf("  goal   the two largest headers (HD_163296, SU_Lyn): /today at most 0.50x\n");
  return 0;
}

int main(int argc, char **argv) {
  if ((argc == 5 || argc == 6) && strcmp(argv[1], "shape") == 0 && atoi(argv[4]) >= 1)
    return shape(argv[2], argv[3], atoi(argv[4]), argc == 6 ? argv[5] : NULL);
  if (argc >= 5 && strcmp(argv[1], "files") == 0 && atoi(argv[2]) >= 1 &&
      strcmp(argv[4], "--") == 0)
    return files(atoi(argv[2]), argv[3], argc - 5, argv + 5);
  fputs("usage: oifits-bench-read2 shape SHAPE FILE RUNS [OLD_LIB]\n"
        "       oifits-bench-read2 files RUNS OLD_LIB|'' -- FILE...\n",
        stderr);
  return 2;
}
