/* oifits flat [--csv] IN...: a row per cell of each observable of every
 * file, as JSON lines or CSV with one header line. */
#include <string.h>

#include "commands.h"
#include "oifits2_filter.h"

/* Writes one file's flat table; nonzero when it cannot be read or written. */
static int flat_file(const char *in, int format) {
  oi2_dataset d = {0};
  if (read_dataset("flat", in, &d))
    return 1;
  oi2_notes notes = {0};
  STATUS status = 0;
  oi2_flat *flat = oi2_flat_new(&d, &notes, &status);
  print_notes("flat", in, &notes);
  oi2_flat_write(flat, stdout, format, &status);
  if (status) {
    fits_report_error(stderr, status);
    fprintf(stderr, "oifits flat: cannot write the rows of %s\n", in);
  }
  oi2_flat_free(flat);
  oi2_dataset_free(&d);
  return status != 0;
}

int cmd_flat(int argc, char *argv[]) {
  int i = 0, csv = 0;
  if (wants_help(argc, argv, &i))
    return 0;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (strcmp(argv[i], "--csv") != 0)
      return usage_error("flat: unknown option %s", argv[i]);
    csv = 1;
  }
  if (i == argc)
    return usage_error("flat: give at least one IN");
  int failed = 0, format = csv ? OI2_FLAT_CSV | OI2_FLAT_HEADER : OI2_FLAT_JSON;
  for (; i < argc; ++i) {
    failed |= flat_file(argv[i], format);
    format &= ~OI2_FLAT_HEADER;
  }
  return failed;
}
