/* oifits summary FILE...: the summary of each file's tables. */
#include <stdlib.h>

#include "commands.h"
#include "oifits2_summary.h"

/* Prints the summary of each file in turn to stdout, going on past one that fails and returning
   nonzero if any did. */
static int summarize(const char *filename) {
  oi2_dataset d = {0};
  int failed = read_dataset("summary", filename, &d);
  if (!failed) {
    char *text = oi2_format_summary(&d);
    failed = !text;
    if (text)
      fputs(text, stdout);
    else
      fprintf(stderr, "oifits summary: out of memory for %s\n", filename);
    free(text);
  }
  /* Reached after a failed read too, which is why d starts zeroed. */
  oi2_dataset_free(&d);
  return failed;
}

int cmd_summary(int argc, char *argv[]) {
  int i = 0, failed = 0;
  if (wants_help(argc, argv, &i))
    return 0;
  /* Only the first argument is checked for an option; a lone - passes as a file name. */
  if (i < argc && argv[i][0] == '-' && argv[i][1] != '\0')
    return usage_error("summary: unknown option %s", argv[i]);
  if (i >= argc)
    return usage_error("summary: no file given");
  for (; i < argc; ++i)
    failed |= summarize(argv[i]);
  return failed;
}
