/* oifits convert [--revision 1|2] [--force] IN OUT: a rewrite, or a change
 * of revision whose list of what could not be carried or filled goes to
 * stderr.  A file brought to revision 2 is written only when it conforms:
 * the checker finds no error in the converted dataset (--force writes it
 * all the same). */
#include <string.h>

#include "commands.h"
#include "oifits2_convert.h"

/* The revision argv[*i] asks for (moving *i past it), 0 when it asks for
 * none; -1 after a usage error. */
static int parse_revision(int argc, char *argv[], int *i) {
  const char *value = NULL;
  if (strcmp(argv[*i], "--revision") == 0) {
    if (++*i >= argc)
      return usage_error("convert: --revision needs a value"), -1;
    value = argv[(*i)++];
  } else if (strncmp(argv[*i], "--revision=", 11) == 0) {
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
  if (lines.dropped)
    fprintf(stderr, "oifits convert: %zu more lines dropped: out of memory\n", lines.dropped);
  oi2_notes_clear(&lines);
  if (status)
    fits_report_error(stderr, status);
  return status != 0;
}

/* 1 when the dataset brought to revision 2 breaks it: the checker's errors
 * are listed, and OUT is not written unless forced. */
static int breaks_revision_2(const oi2_dataset *d, const char *out, int force) {
  oi2_findings r = {0};
  STATUS status = 0;
  if (oi2_check_dataset(d, &r, &status)) {
    fits_report_error(stderr, status);
    return 1;
  }
  size_t errors = oi2_findings_count(&r, OI2_ERROR);
  if (errors) {
    fprintf(stderr, "oifits convert: %s does not conform to revision 2: %zu error%s\n", out,
            errors, errors == 1 ? "" : "s");
    print_findings(stderr, &r, 1);
    if (!force)
      fprintf(stderr, "oifits convert: %s not written (--force writes it)\n", out);
  }
  oi2_findings_free(&r);
  return errors > 0 && !force;
}

int cmd_convert(int argc, char *argv[]) {
  int i = 0, revision = 0, force = 0;
  if (wants_help(argc, argv, &i))
    return 0;
  while (i < argc && strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0') {
    if (strcmp(argv[i], "--force") == 0) {
      force = 1;
      ++i;
    } else if ((revision = parse_revision(argc, argv, &i)) == 0) {
      return usage_error("convert: unknown option %s", argv[i]);
    } else if (revision < 0) {
      return 2;
    }
  }
  if (i < argc && strcmp(argv[i], "--") == 0)
    ++i;
  else if (i < argc && argv[i][0] == '-' && argv[i][1] != '\0')
    return usage_error("convert: unknown option %s", argv[i]);
  if (force && revision != 2)
    return usage_error("convert: --force goes with --revision 2");
  if (argc - i != 2)
    return usage_error("convert: give IN and OUT");
  const char *in = argv[i], *out = argv[i + 1];
  oi2_dataset d = {0};
  int failed = read_dataset("convert", in, &d);
  if (!failed && revision)
    failed = change_revision(&d, revision);
  if (!failed && revision == 2)
    failed = breaks_revision_2(&d, out, force);
  STATUS status = 0;
  if (!failed && oi2_write(out, &d, &status)) {
    fits_report_error(stderr, status);
    fprintf(stderr, "oifits convert: cannot write %s\n", out);
    failed = 1;
  }
  oi2_dataset_free(&d);
  return failed;
}
