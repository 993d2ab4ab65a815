/* oifits index: files and folders indexed into a database. */
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "commands.h"
#include "oifits2_index.h"

/* Progress on a terminal: files done of total, rate, time left. */
typedef struct {
  /* start stays all zero until the first call of show_progress, which reads that as not begun;
     shown is when the last line was written. */
  struct timespec start, shown;
  size_t first; /* files done (skipped) when reading began */
} progress_state;

/* The clock is monotonic, so setting the system time cannot disturb it. The nanosecond part may be
   negative: from 10.9 s to 12.1 s is 2 - 0.8 = 1.2. */
static double seconds_since(const struct timespec *t) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - t->tv_sec) + 1e-9 * (double)(now.tv_nsec - t->tv_nsec);
}

static void show_progress(void *context, size_t done, size_t total) {
  progress_state *p = context;
  if (p->start.tv_sec == 0 && p->start.tv_nsec == 0) {
    clock_gettime(CLOCK_MONOTONIC, &p->start);
    p->shown = p->start;
    p->first = done;
  }
  /* At most one line every 0.1 s, yet the final count is written however soon it comes. */
  if (done < total && seconds_since(&p->shown) < 0.1)
    return;
  clock_gettime(CLOCK_MONOTONIC, &p->shown);
  const double elapsed = seconds_since(&p->start);
  /* Files done before the first call do not count: first 900 and done 1000 of 1300 after 2 s give
     50 files/s and 6 s left. */
  const double rate = elapsed > 0 ? (double)(done - p->first) / elapsed : 0;
  fprintf(stderr, "\r%zu of %zu files, %.0f files/s", done, total, rate);
  if (rate > 0 && done < total)
    fprintf(stderr, ", %.0f s left   ", (double)(total - done) / rate);
  else
    fputs("            ", stderr);
  if (done == total)
    fputc('\n', stderr);
}

int cmd_index(int argc, char *argv[]) {
  int i = 0, threads = 0;
  for (; i < argc && argv[i][0] == '-' && strcmp(argv[i], "--") != 0; ++i) {
    if (wants_help(argc, argv, &i))
      return 0;
    if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      char *end;
      const long n = strtol(argv[++i], &end, 10);
      /* A number too large for long comes back from strtol as LONG_MAX and fails here, so the cast
         to int loses nothing. */
      if (*end || end == argv[i] || n < 1 || n > 1024)
        return usage_error("index: --threads takes a count from 1 to 1024, not '%s'", argv[i]);
      threads = (int)n;
    } else
      return usage_error("index: unknown option '%s'", argv[i]);
  }
  if (i < argc && strcmp(argv[i], "--") == 0)
    ++i;
  if (argc - i < 2)
    return usage_error("index takes a database and at least one file or folder");
  progress_state state;
  memset(&state, 0, sizeof state);
  oi2_index_options options = {threads, NULL, &state};
  const int terminal = isatty(STDERR_FILENO);
  if (terminal)
    options.progress = show_progress;
  oi2_index_report report;
  memset(&report, 0, sizeof report);
  char message[OI2_INDEX_MESSAGE_SIZE];
  /* argv[i] is the database and the rest are the paths: "db a b" gives a count of 2. */
  const int failed = oi2_index_paths(argv[i], (const char *const *)argv + i + 1,
                                     (size_t)(argc - i - 1), &options, &report, message);
  for (size_t e = 0; e < report.errors.count; ++e)
    fprintf(stderr, "oifits index: cannot read %s\n", report.errors.text[e]);
  if (failed)
    fprintf(stderr, "oifits index: %s\n", message);
  else
    printf("%zu files: %zu indexed, %zu unchanged, %zu dropped, %zu unreadable; "
           "%zu granules written\n",
           report.found, report.indexed, report.skipped, report.dropped, report.unreadable,
           report.granules);
  /* One unreadable file is enough for status 1, even when others were indexed. */
  const int status = failed || report.unreadable ? 1 : 0;
  oi2_notes_clear(&report.errors);
  return status;
}
