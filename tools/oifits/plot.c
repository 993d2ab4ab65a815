/* oifits plot: the quick-look plots, drawn by the Python package oifits2
 * (numpy and matplotlib) in the interpreter it was built for.  The
 * arguments go to the package unchanged, with no shell between. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "commands.h"

int cmd_plot(int argc, char *argv[]) {
  int i = 0;
  if (wants_help(argc, argv, &i))
    return 0;
  char **args = calloc((size_t)argc + 4, sizeof *args);
  if (!args) {
    fputs("oifits plot: out of memory\n", stderr);
    return 1;
  }
  args[0] = (char *)OIFITS_PLOT_PYTHON;
  args[1] = (char *)"-m";
  args[2] = (char *)"oifits2.plot";
  memcpy(args + 3, argv, (size_t)argc * sizeof *args);
  fflush(NULL);
  execv(OIFITS_PLOT_PYTHON, args);
  fprintf(stderr, "oifits plot: cannot run %s: %s\n", OIFITS_PLOT_PYTHON, strerror(errno));
  free(args);
  return 1;
}
