/* oifits check [--json] FILE...: each file checked against the OIFITS
 * standard, as a report grouped by extension or as JSON. */
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "oifits2_check.h"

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

/* HDU 0 stands for findings about the file as a whole, which have no extension to name. */
static void print_heading(FILE *out, const oi2_finding *f) {
  if (f->hdu == 0)
    fputs("  the file\n", out);
  else if (f->hdu == 1)
    fputs("  HDU 1 (primary header)\n", out);
  else
    fprintf(out, "  HDU %d %s\n", f->hdu, f->extname);
}

/* Item, row and value are printed only when set: an empty text or a row of 0 leaves its part out,
   and the message follows directly. */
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

/* Grouping relies on findings of one HDU being adjacent in the list: a heading is printed when the
   HDU differs from that of the last finding printed. Starting at -1 gives HDU 0 its heading too. */
void print_findings(FILE *out, const oi2_findings *r, int errors_only) {
  int last_hdu = -1;
  for (size_t k = 0; k < r->count; ++k) {
    /* Skipped before the heading test, so an HDU with no error gets no empty heading. */
    if (errors_only && r->items[k].severity != OI2_ERROR)
      continue;
    if (r->items[k].hdu != last_hdu)
      print_heading(out, &r->items[k]);
    last_hdu = r->items[k].hdu;
    print_finding(out, &r->items[k]);
  }
}

static void print_text(FILE *out, const char *filename, const oi2_findings *r) {
  fprintf(out, "%s\n", filename);
  print_findings(out, r, 0);
  print_counts(out, r);
}

/* Writes one object without a newline after it, since the caller places the separators. The counts
   and findings follow even for an unreadable file, so only "error" depends on the status. */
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
    /* The comma goes before every finding but the first, so an empty list is a plain pair of
       brackets. */
    fputs(k ? ",\n  {\"rule\": " : "\n  {\"rule\": ", out);
    json_text(out, f->rule);
    fputs(", \"severity\": ", out);
    json_text(out, oi2_severity_name(f->severity));
    fprintf(out, ", \"hdu\": %d, \"extname\": ", f->hdu);
    json_text(out, f->extname);
    fputs(", \"item\": ", out);
    json_text(out, f->item);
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

/* Bit n of revisions stands for revision n: 2 prints "1", 4 prints "2" and 6 prints "12", with a
   blank for a missing one to keep the messages aligned. */
static void print_rules(FILE *out) {
  for (int i = 0; i < oi2_check_nrules(); ++i) {
    const oi2_rule *r = oi2_check_rule(i);
    fprintf(out, "%-22s %-7s %s%s  %s\n", r->id, oi2_severity_name(r->severity),
            r->revisions & 2u ? "1" : " ", r->revisions & 4u ? "2" : " ", r->message);
  }
}

/* Checks one file; 1 when it has an error or cannot be read. */
static int check_one(const char *filename, int json) {
  oi2_findings r = {0};
  STATUS status = 0;
  fits_clear_errmsg(); /* each file's messages its own */
  oi2_check_file(filename, &r, &status);
  /* The report goes to stderr, which leaves the JSON on stdout valid. */
  if (status) {
    fits_report_error(stderr, status);
    fprintf(stderr, "oifits check: cannot read %s\n", filename);
  }
  /* In JSON an unreadable file still gets its object, so the array has one entry a file; as text
     it prints nothing on stdout. */
  if (json)
    print_json(stdout, filename, &r, status);
  else if (!status)
    print_text(stdout, filename, &r);
  /* Counted before the findings are freed. Warnings and infos do not fail a file. */
  int failed = status != 0 || oi2_findings_count(&r, OI2_ERROR) > 0;
  oi2_findings_free(&r);
  return failed;
}

int cmd_check(int argc, char *argv[]) {
  int i = 0, json = 0;
  if (wants_help(argc, argv, &i))
    return 0;
  /* Accepted only as the sole argument; with anything after it, --rules is rejected below as an
     unknown option. */
  if (argc == 1 && strcmp(argv[0], "--rules") == 0) {
    print_rules(stdout);
    return 0;
  }
  if (i < argc && strcmp(argv[i], "--json") == 0) {
    json = 1;
    ++i;
  }
  if (i < argc && strcmp(argv[i], "--") == 0)
    ++i;
  else if (i < argc && argv[i][0] == '-' && argv[i][1] != '\0')
    return usage_error("check: unknown option %s", argv[i]);
  if (i >= argc)
    return usage_error("check: no file given");
  int failed = 0;
  if (json)
    fputs("[", stdout);
  for (int first = i; i < argc; ++i) {
    if (json && i > first)
      fputs(",\n", stdout);
    else if (!json && i > first)
      fputs("\n", stdout);
    /* Accumulated, so a failing file does not stop the ones after it and still sets the exit
       status to 1. */
    failed |= check_one(argv[i], json);
  }
  if (json)
    fputs("]\n", stdout);
  return failed;
}
