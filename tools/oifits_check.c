/* oifits check [--json] FILE...: each file checked against the OIFITS
 * standard, as a report grouped by extension or as JSON. */
#include <stdio.h>
#include <string.h>

#include "oifits2_check.h"

/* Implements the check command: cmd_check parses the options, then hands each file name to
   check_one, which gathers the findings in one oi2_findings record, prints them and frees them.
   Text and JSON output read that same record. The result travels back up as 0 or 1 and becomes the
   exit status, with 2 kept for usage errors. In JSON mode the array brackets and commas come from
   cmd_check and the objects from print_json, so the two must stay in step. */
static const char check_usage[] =
    "Usage: oifits check [--json] FILE...\n"
    "       oifits check --rules\n"
    "Check each FILE against the OIFITS standard (either revision) and\n"
    "report what breaks it (error), what is doubtful (warning) and what is\n"
    "worth knowing (info), by extension; --json prints a JSON array with one\n"
    "object per file; --rules lists the rules.  Exit status: 0 when no file\n"
    "has an error, 1 when one has or cannot be read, 2 for a usage error.\n";

/* Text as a JSON string. */
static void json_text(FILE *out, const char *s) {
  fputc('"', out);
  for (; *s; ++s) {
    unsigned char c = (unsigned char)*s;
    if (c == '"' || c == '\\')
      fprintf(out, "\\%c", c);
    else if (c < 0x20 || c > 0x7e)
      fprintf(out, "\\u%04x", c);
    else
      fputc(c, out);
  }
  fputc('"', out);
}

/* HDU numbers count from 1, as in CFITSIO; 0 marks a finding about the file as a whole. Only later
   HDUs show their extname. */
static void print_heading(FILE *out, const oi2_finding *f) {
  if (f->hdu == 0)
    fputs("  the file\n", out);
  else if (f->hdu == 1)
    fputs("  HDU 1 (primary header)\n", out);
  else
    fprintf(out, "  HDU %d %s\n", f->hdu, f->extname);
}

/* Item, row and value are optional: an empty string or a row of 0 or less leaves that part out. */
static void print_finding(FILE *out, const oi2_finding *f) {
  fprintf(out, "    %-7s %-22s", oi2_severity_name(f->severity), f->rule);
  if (f->item[0])
    fprintf(out, " %s", f->item);
  if (f->row > 0)
    fprintf(out, " row %ld", f->row);
  if (f->value[0])
    fprintf(out, " = '%s'", f->value);
  fprintf(out, ": %s\n", f->message);
}

static void print_counts(FILE *out, const oi2_findings *r) {
  size_t e = oi2_findings_count(r, OI2_ERROR), w = oi2_findings_count(r, OI2_WARNING),
         i = oi2_findings_count(r, OI2_INFO);
  fprintf(out, "  %zu error%s, %zu warning%s, %zu info\n", e, e == 1 ? "" : "s", w,
          w == 1 ? "" : "s", i);
}

static void print_text(FILE *out, const char *filename, const oi2_findings *r) {
  fprintf(out, "%s\n", filename);
  for (size_t k = 0; k < r->count; ++k) {
    /* A heading appears whenever the HDU differs from the previous finding's, so grouping relies
       on findings of one HDU being adjacent; HDUs 2, 3, 2 would print three headings. */
    if (k == 0 || r->items[k].hdu != r->items[k - 1].hdu)
      print_heading(out, &r->items[k]);
    print_finding(out, &r->items[k]);
  }
  print_counts(out, r);
}

/* Writes one object without a trailing newline or comma, which the caller adds. The counts and
   findings are written even when status is set, so every object has them. */
static void print_json(FILE *out, const char *filename, const oi2_findings *r,
                       STATUS status) {
  fputs("{\"file\": ", out);
  json_text(out, filename);
  if (status) {
    char text[FLEN_STATUS];
    fits_get_errstatus(status, text);
    fputs(", \"readable\": false, \"error\": ", out);
    json_text(out, text);
  } else {
    fputs(", \"readable\": true", out);
  }
  fprintf(out, ", \"errors\": %zu, \"warnings\": %zu, \"infos\": %zu, \"findings\": [",
          oi2_findings_count(r, OI2_ERROR), oi2_findings_count(r, OI2_WARNING),
          oi2_findings_count(r, OI2_INFO));
  for (size_t k = 0; k < r->count; ++k) {
    const oi2_finding *f = &r->items[k];
    fputs(k ? ",\n  {\"rule\": " : "\n  {\"rule\": ", out);
    json_text(out, f->rule);
    fputs(", \"severity\": ", out);
    json_text(out, oi2_severity_name(f->severity));
    fprintf(out, ", \"hdu\": %d, \"extname\": ", f->hdu);
    json_text(out, f->extname);
    fputs(", \"item\": ", out);
    json_text(out, f->item);
    /* The key is kept with null when no row applies, giving all findings the same set of keys. */
    if (f->row > 0)
      fprintf(out, ", \"row\": %ld", f->row);
    else
      fputs(", \"row\": null", out);
    fputs(", \"value\": ", out);
    json_text(out, f->value);
    fputs(", \"message\": ", out);
    json_text(out, f->message);
    fputc('}', out);
  }
  fputs("]}", out);
}

static void print_rules(FILE *out) {
  for (int i = 0; i < oi2_check_nrules(); ++i) {
    const oi2_rule *r = oi2_check_rule(i);
    /* Bit n of revisions stands for revision n: 6 prints "12", while 4 prints " 2", the blank
       keeping the columns aligned. */
    fprintf(out, "%-22s %-7s %s%s  %s\n", r->id, oi2_severity_name(r->severity),
            r->revisions & 2u ? "1" : " ", r->revisions & 4u ? "2" : " ", r->message);
  }
}

/* Checks one file; 1 when it has an error or cannot be read. */
static int check_one(const char *filename, int json) {
  oi2_findings r = {0};
  STATUS status = 0;
  oi2_check_file(filename, &r, &status);
  /* In JSON mode the failure goes into the object instead, so each file still has its entry in the
     array. */
  if (status && !json) {
    fits_report_error(stderr, status);
    fprintf(stderr, "oifits check: cannot read %s\n", filename);
  }
  if (json)
    print_json(stdout, filename, &r, status);
  else if (!status)
    print_text(stdout, filename, &r);
  int failed = status != 0 || oi2_findings_count(&r, OI2_ERROR) > 0;
  oi2_findings_free(&r);
  return failed;
}

/* Here argv[0] is the first argument, not the program name. Options end at the first operand, so a
   later --json is taken as a file name; a lone "-" is an operand too. */
int cmd_check(int argc, char *argv[]) {
  int i = 0, json = 0;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else if (strcmp(argv[i], "--help") == 0) {
      fputs(check_usage, stdout);
      return 0;
    } else if (strcmp(argv[i], "--rules") == 0 && argc == 1) {
      print_rules(stdout);
      return 0;
    } else if (strcmp(argv[i], "--json") == 0) {
      json = 1;
    } else {
      fprintf(stderr, "oifits check: unknown option %s\n%s", argv[i], check_usage);
      return 2;
    }
  }
  if (i >= argc) {
    fprintf(stderr, "oifits check: give at least one FILE\n%s", check_usage);
    return 2;
  }
  int failed = 0;
  if (json)
    fputs("[", stdout);
  for (int first = i; i < argc; ++i) {
    if (json && i > first)
      fputs(",\n", stdout);
    else if (!json && i > first)
      fputs("\n", stdout);
    /* The |= still runs check_one after an earlier failure, so one bad file does not stop the
       rest. */
    failed |= check_one(argv[i], json);
  }
  if (json)
    fputs("]\n", stdout);
  return failed;
}
