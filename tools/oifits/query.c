/* oifits query: the granules of an index that match, as a table, JSON, CSV
 * or the files' paths. */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "commands.h"
#include "oifits2_index.h"

/* Turns the options into an oi2_index_query, has oi2_index_find fill a list of granules from the
   database, and prints that list in one format. The range and cone parsers write their bounds
   straight into the query, and their result becomes the flag that says whether those bounds are
   set. JSON and CSV share print_field and the library's column list, so both give the same columns
   in the same order; the table has fixed columns of its own, and the path list relies on the
   granules being ordered by path. */
enum format { TABLE, JSON, CSV, PATHS };

/* A number with an optional unit suffix (`scale` per suffix given in
 * `units`, e.g. "um" 1e-6); 1 when the whole text is one. */
static int parse_number(const char *text, size_t n, double *out, double *scale) {
  char buf[64];
  /* The minimum of a range ends at a colon, not a NUL, so the text is copied before strtod and the
     suffix tests; 63 characters at most fit. */
  if (n == 0 || n >= sizeof buf)
    return 0;
  memcpy(buf, text, n);
  buf[n] = '\0';
  char *end;
  *out = strtod(buf, &end);
  *scale = 0;
  if (end == buf)
    return 0;
  if (strcmp(end, "um") == 0)
    *scale = 1e-6;
  else if (strcmp(end, "nm") == 0)
    *scale = 1e-9;
  else if (strcmp(end, "m") == 0)
    *scale = 1;
  else if (*end)
    return 0;
  /* strtod also reads "nan" as a number, but a NaN bound could not be ordered against anything. */
  return !isnan(*out);
}

/* MIN:MAX, either end empty for none; with `units`, each end may carry a
 * suffix (um, nm, m), one given on one end alone applying to both. */
static int parse_range(const char *text, int units, double *lo, double *hi) {
  const char *colon = strchr(text, ':');
  if (!colon || strchr(colon + 1, ':'))
    return 0;
  double s1 = 0, s2 = 0;
  *lo = -INFINITY;
  *hi = INFINITY;
  if (colon > text && !parse_number(text, (size_t)(colon - text), lo, &s1))
    return 0;
  if (colon[1] && !parse_number(colon + 1, strlen(colon + 1), hi, &s2))
    return 0;
  /* Ranges of dates and baselines take no suffix, not even m: 10m:100m is refused. */
  if ((s1 || s2) && !units)
    return 0;
  /* 2:2.4um has s1 0 and s2 1e-6, so both ends are scaled, to 2e-6 and 2.4e-6; with no suffix both
     factors are 1. An open end stays infinite, the factors being positive. */
  if (!s1)
    s1 = s2 ? s2 : 1;
  if (!s2)
    s2 = s1;
  *lo *= s1;
  *hi *= s2;
  /* Equal ends pass, a reversed range does not. */
  return *lo <= *hi;
}

/* Each number must stop right at its comma, and the last at the end of the text. The fields of q
   are written even when the result is 0, so the caller must not search with q then; cmd_query
   returns a usage error. */
static int parse_cone(const char *text, oi2_index_query *q) {
  char *end;
  q->ra = strtod(text, &end);
  if (end == text || *end != ',')
    return 0;
  text = end + 1;
  q->dec = strtod(text, &end);
  if (end == text || *end != ',')
    return 0;
  text = end + 1;
  q->radius = strtod(text, &end);
  return end != text && !*end && isfinite(q->ra) && fabs(q->dec) <= 90 && q->radius >= 0 &&
         q->radius <= 180;
}

static void json_string(FILE *out, const char *s) {
  fputc('"', out);
  for (; *s; ++s) {
    /* As a signed char, a byte of 0x80 or more would be negative and taken for a control
       character; as unsigned it goes out unchanged. */
    const unsigned char c = (unsigned char)*s;
    if (c == '"' || c == '\\')
      fprintf(out, "\\%c", c);
    else if (c < 0x20)
      fprintf(out, "\\u%04x", c);
    else
      fputc(c, out);
  }
  fputc('"', out);
}

/* Quoted whatever the text, so commas and line breaks stay inside the field; a quote is doubled,
   a"b becoming "a""b". */
static void csv_string(FILE *out, const char *s) {
  fputc('"', out);
  for (; *s; ++s) {
    if (*s == '"')
      fputc('"', out);
    fputc(*s, out);
  }
  fputc('"', out);
}

/* Field `c` of a granule, as JSON (null for none) or CSV (empty). */
static void print_field(FILE *out, const oi2_granule *g, const oi2_index_column *c, int json) {
  /* The column's type must match the field at its offset, which is read as a char *, a long long
     or, for other types, a double. */
  const char *at = (const char *)g + c->offset;
  if (c->type == OI2_INDEX_TEXT) {
    const char *s = *(char *const *)at;
    if (s)
      (json ? json_string : csv_string)(out, s);
    else if (json)
      fputs("null", out);
  } else if (c->type == OI2_INDEX_INTEGER)
    fprintf(out, "%lld", *(const long long *)at);
  else if (isfinite(*(const double *)at))
    fprintf(out, "%.17g", *(const double *)at);
  else if (json)
    fputs("null", out);
}

static void print_json(FILE *out, const oi2_granules *found) {
  const int n = oi2_index_ncolumns();
  fputc('[', out);
  for (size_t i = 0; i < found->count; ++i) {
    /* The separator goes before each object but the first, so no comma trails and an empty result
       is []. */
    fputs(i ? ",\n{" : "{", out);
    for (int k = 0; k < n; ++k) {
      const oi2_index_column *c = oi2_index_column_at(k);
      fprintf(out, "%s\"%s\": ", k ? ", " : "", c->name);
      print_field(out, &found->items[i], c, 1);
    }
    fputc('}', out);
  }
  fputs("]\n", out);
}

static void print_csv(FILE *out, const oi2_granules *found) {
  const int n = oi2_index_ncolumns();
  for (int k = 0; k < n; ++k)
    fprintf(out, "%s%s", k ? "," : "", oi2_index_column_at(k)->name);
  fputc('\n', out);
  for (size_t i = 0; i < found->count; ++i) {
    for (int k = 0; k < n; ++k) {
      if (k)
        fputc(',', out);
      print_field(out, &found->items[i], oi2_index_column_at(k), 0);
    }
    fputc('\n', out);
  }
}

/* A null pointer must not reach %s in print_table. */
static const char *or_blank(const char *s) { return s ? s : ""; }

static void print_table(FILE *out, const oi2_granules *found) {
  fprintf(out, "%-20s %10s %10s %-4s %6s %-16s %16s %16s %14s %13s %7s  %s\n", "TARGET", "RA",
          "DEC", "CAT", "NIGHT", "INSNAME", "MJD FIRST", "MJD LAST", "WAVE (um)",
          "BASELINE (m)", "POINTS", "PATH");
  for (size_t i = 0; i < found->count; ++i) {
    const oi2_granule *g = &found->items[i];
    fprintf(out,
            "%-20s %10.5f %10.5f %-4s %6lld %-16s %16.8f %16.8f %6.3f-%-7.3f %6.1f-%-6.1f "
            "%7lld  %s\n",
            g->target, g->ra, g->dec, or_blank(g->category), g->night, g->insname, g->mjd_min,
            g->mjd_max, g->wave_min * 1e6, g->wave_max * 1e6, g->baseline_min,
            g->baseline_max, g->nvis + g->nvis2 + g->nt3 + g->nflux, g->path);
  }
}

/* Comparing with the granule before is enough only because equal paths are adjacent: a, a, b
   prints a and b. */
static void print_paths(FILE *out, const oi2_granules *found) {
  for (size_t i = 0; i < found->count; ++i) /* ordered by path */
    if (i == 0 || strcmp(found->items[i].path, found->items[i - 1].path) != 0)
      fprintf(out, "%s\n", found->items[i].path);
}

int cmd_query(int argc, char *argv[]) {
  oi2_index_query q;
  memset(&q, 0, sizeof q);
  enum format format = TABLE;
  const char *db = NULL;
  for (int i = 0; i < argc; ++i) {
    if (wants_help(argc, argv, &i))
      return 0;
    if (i >= argc)
      break;
    const char *a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(a, "--json") == 0 || strcmp(a, "--csv") == 0 || strcmp(a, "--paths") == 0) {
      format = a[2] == 'j' ? JSON : a[2] == 'c' ? CSV : PATHS;
      continue;
    }
    if (a[0] != '-' || strcmp(a, "-") == 0) {
      if (db)
        return usage_error("query: one database only, not also '%s'", a);
      db = a;
      continue;
    }
    if (!v)
      return usage_error("query: %s takes a value", a);
    /* The value is taken whatever it looks like, so it may begin with a dash, as in --mjd -5:5. */
    ++i;
    if (strcmp(a, "--target") == 0)
      q.target = v;
    else if (strcmp(a, "--insname") == 0)
      q.insname = v;
    else if (strcmp(a, "--category") == 0)
      q.category = v;
    else if (strcmp(a, "--near") == 0) {
      if (!(q.near = parse_cone(v, &q)))
        return usage_error("query: --near takes RA,DEC,RADIUS in degrees, not '%s'", v);
    } else if (strcmp(a, "--wavelength") == 0) {
      if (!(q.wavelength = parse_range(v, 1, &q.wave_min, &q.wave_max)))
        return usage_error("query: --wavelength takes MIN:MAX (m, or um or nm), not '%s'", v);
    } else if (strcmp(a, "--mjd") == 0) {
      if (!(q.mjd = parse_range(v, 0, &q.mjd_min, &q.mjd_max)))
        return usage_error("query: --mjd takes MIN:MAX, not '%s'", v);
    } else if (strcmp(a, "--baseline") == 0) {
      if (!(q.baseline = parse_range(v, 0, &q.baseline_min, &q.baseline_max)))
        return usage_error("query: --baseline takes MIN:MAX (m), not '%s'", v);
    } else if (strcmp(a, "--night") == 0) {
      char *end;
      q.night = strtoll(v, &end, 10);
      if (end == v || *end)
        return usage_error("query: --night takes an MJD (a whole number), not '%s'", v);
      /* A flag of its own, since 0 is a valid number for --night and cannot stand for none given. */
      q.has_night = 1;
    } else
      return usage_error("query: unknown option '%s'", a);
  }
  if (!db)
    return usage_error("query takes a database");
  oi2_granules found = {0, NULL};
  char message[OI2_INDEX_MESSAGE_SIZE];
  if (oi2_index_find(db, &q, &found, message) != 0) {
    fprintf(stderr, "oifits query: %s\n", message);
    return 1;
  }
  switch (format) {
  case JSON: print_json(stdout, &found); break;
  case CSV: print_csv(stdout, &found); break;
  case PATHS: print_paths(stdout, &found); break;
  default: print_table(stdout, &found);
  }
  oi2_granules_free(&found);
  /* Rows still buffered may fail to be written, on a full disk say; the flush brings that into the
     exit status. */
  return fflush(stdout) != 0;
}
