/* oifits merge -o OUT [--separation ARCSEC] [--rename] IN...: the files
 * merged into one (oifits2_merge.h), its notes on stderr a line each. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "commands.h"
#include "oifits2_merge.h"

/* The value of option argv[*i] (moving *i past it), given as "--NAME V"
 * or "--NAME=V"; null when argv[*i] is not that option, and *missing set
 * when it is but has no value. */
static const char *option_value(int argc, char *argv[], int *i, const char *name,
                                int *missing) {
  const size_t n = strlen(name);
  if (strcmp(argv[*i], name) == 0) {
    if (++*i >= argc)
      return *missing = 1, NULL;
    return argv[(*i)++];
  }
  if (strncmp(argv[*i], name, n) == 0 && argv[*i][n] == '=')
    return argv[(*i)++] + n + 1;
  return NULL;
}

static int parse_separation(const char *text, double *arcsec) {
  char *end;
  *arcsec = strtod(text, &end);
  return end != text && *end == '\0' && isfinite(*arcsec) && *arcsec >= 0;
}

int cmd_merge(int argc, char *argv[]) {
  int i = 0, missing = 0;
  const char *out = NULL, *value;
  oi2_merge_options options = OI2_MERGE_OPTIONS_INIT;
  if (wants_help(argc, argv, &i))
    return 0;
  while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
    if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (strcmp(argv[i], "--rename") == 0) {
      options.rename = 1;
      ++i;
    } else if ((value = option_value(argc, argv, &i, "-o", &missing))) {
      out = value;
    } else if (!missing && (value = option_value(argc, argv, &i, "--separation", &missing))) {
      if (!parse_separation(value, &options.separation_arcsec))
        return usage_error("merge: the separation must be a number of arcsec, not '%s'",
                           value);
    } else if (missing) {
      return usage_error("merge: %s needs a value", argv[i - 1]);
    } else {
      return usage_error("merge: unknown option %s", argv[i]);
    }
  }
  if (!out)
    return usage_error("merge: give the output file with -o OUT");
  if (i >= argc)
    return usage_error("merge: give at least one IN");
  oi2_dataset d = {0};
  oi2_notes notes = {0};
  STATUS status = 0;
  oi2_merge_files((const char *const *)(argv + i), (size_t)(argc - i), &options, &d, &notes,
                  &status);
  print_notes("merge", NULL, &notes);
  oi2_notes_clear(&notes);
  int failed = status != 0;
  if (failed) {
    fits_report_error(stderr, status);
    fprintf(stderr, "oifits merge: cannot merge; %s not written\n", out);
  } else if (oi2_write(out, &d, &status)) {
    fits_report_error(stderr, status);
    fprintf(stderr, "oifits merge: cannot write %s\n", out);
    failed = 1;
  }
  oi2_dataset_free(&d);
  return failed;
}
