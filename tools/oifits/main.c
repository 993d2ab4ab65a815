/* oifits: one program for OI-FITS files, with a subcommand for each job. */
#include <string.h>

#include "commands.h"

/* Looks up the first argument in a table of names and functions and hands the rest to the function
   found, whose return value becomes the exit status. */
static const struct {
  const char *name;
  int (*run)(int argc, char *argv[]);
} commands[] = {
    {"dump", cmd_dump}, {"convert", cmd_convert}, {"summary", cmd_summary},
    {"check", cmd_check}, {"plot", cmd_plot}, {"merge", cmd_merge},
    {"flat", cmd_flat}, {"filter", cmd_filter},
    {"index", cmd_index}, {"query", cmd_query}};

int main(int argc, char *argv[]) {
  if (argc < 2)
    return usage_error("no command given");
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "help") == 0) {
    print_usage(stdout);
    return 0;
  }
  /* Names must match whole. The function gets argv + 2, so its argv[0] is its own first argument,
     not a program name. */
  for (size_t i = 0; i < sizeof commands / sizeof commands[0]; ++i)
    if (strcmp(argv[1], commands[i].name) == 0)
      return commands[i].run(argc - 2, argv + 2);
  return usage_error("unknown command '%s'", argv[1]);
}
