/* oifits convert [--revision 1|2] IN OUT: a rewrite, or a change of
 * revision whose list of what could not be carried goes to stderr. */
#include <string.h>

#include "commands.h"
#include "oifits2_convert.h"

/* The revision asked for, 0 for none; -1 after a usage error. */
static int parse_revision(int argc, char *argv[], int *i) {
  const char *value = NULL;
  if (*i < argc && strcmp(argv[*i], "--revision") == 0) {
    if (++*i >= argc)
      return usage_error("convert: --revision needs a value"), -1;
    value = argv[(*i)++];
  } else if (*i < argc && strncmp(argv[*i], "--revision=", 11) == 0) {
    value = argv[(*i)++] + 11;
  } else {
    return 0;
  }
  if (strcmp(value, "1") != 0 && strcmp(value, "2") != 0)
    return usage_error("convert: the revision must be 1 or 2, not '%s'", value), -1;
  return value[0] - '0';
}

/* Revision 1 is written by the revision-2 writer after the change inside
 * the model: kept cards, columns and extensions, which a revision-1 file
 * may hold, stay in it. */
static int change_revision(oi2_dataset *d, int revision) {
  oi2_notes lines = {0};
  STATUS status = 0;
  oi2_set_revision(d, revision, &lines, &status);
  for (size_t k = 0; k < lines.count; ++k)
    fprintf(stderr, "oifits convert: %s\n", lines.text[k]);
  oi2_notes_clear(&lines);
  if (status)
    fits_report_error(stderr, status);
  return status != 0;
}

int cmd_convert(int argc, char *argv[]) {
  int i = 0;
  if (wants_help(argc, argv, &i))
    return 0;
  int revision = parse_revision(argc, argv, &i);
  if (revision < 0)
    return 2;
  if (i < argc && strcmp(argv[i], "--") == 0)
    ++i;
  else if (i < argc && argv[i][0] == '-' && argv[i][1] != '\0')
    return usage_error("convert: unknown option %s", argv[i]);
  if (argc - i != 2)
    return usage_error("convert: give IN and OUT");
  const char *in = argv[i], *out = argv[i + 1];
  oi2_dataset d = {0};
  int failed = read_dataset("convert", in, &d);
  if (!failed && revision)
    failed = change_revision(&d, revision);
  STATUS status = 0;
  if (!failed && oi2_write(out, &d, &status)) {
    fits_report_error(stderr, status);
    fprintf(stderr, "oifits convert: cannot write %s\n", out);
    failed = 1;
  }
  oi2_dataset_free(&d);
  return failed;
}
