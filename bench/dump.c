/* `oifits dump FILE > OUT` as a whole, by the program built here and, where
 * given, by another one (a build of an earlier revision), medians of RUNS
 * alternating runs, with the JSON's rate and the ratio of the two.
 *   oifits-bench-dump FILE OUT RUNS PROGRAM [EARLIER_PROGRAM] */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measure.h"

extern char **environ;

/* Seconds of one dump into `out`, exiting on a failure. */
static double dump(const char *program, const char *file, const char *out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  char *argv[] = {(char *)program, "dump", (char *)file, NULL};
  remove(out);
  double start = now();
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, program, &actions, NULL, argv, environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s dump %s failed\n", program, file);
    exit(1);
  }
  double seconds = now() - start;
  posix_spawn_file_actions_destroy(&actions);
  return seconds;
}

struct programs {
  const char *file, *out, **programs;
};

static double run(int p, void *context) {
  const struct programs *c = context;
  return dump(c->programs[p], c->file, c->out);
}

int main(int argc, char **argv) {
  if ((argc != 5 && argc != 6) || atoi(argv[3]) < 1) {
    fputs("usage: oifits-bench-dump FILE OUT RUNS PROGRAM [EARLIER_PROGRAM]\n", stderr);
    return 2;
  }
  const char *file = argv[1], *out = argv[2], *programs[2] = {argv[4], argc == 6 ? argv[5] : NULL};
  const int runs = atoi(argv[3]), n = programs[1] ? 2 : 1;
  struct programs runs_of = {file, out, programs};
  double med[2];
  time_alternating(n, runs, run, &runs_of, med);
  struct stat st;
  dump(programs[0], file, out);
  double mb = stat(out, &st) == 0 ? st.st_size / (1024.0 * 1024.0) : 0;
  remove(out);
  printf("  dump   %-34s %8.3f s (%.0f MB/s of JSON)\n", "oifits dump", med[0], mb / med[0]);
  if (n == 2) {
    printf("  dump   %-34s %8.3f s\n", "oifits dump, earlier build", med[1]);
    printf("  goal   %-34s %8.2fx (at most 0.20x)\n", "oifits dump / earlier build",
           med[0] / med[1]);
  }
  return 0;
}
