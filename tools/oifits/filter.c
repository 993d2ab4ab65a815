/* oifits filter IN OUT [criteria]: what IN keeps under the criteria,
 * written to OUT (refused when it exists, unless given as '!OUT'); what
 * was removed goes to stderr, one note a line. */
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "commands.h"
#include "oifits2_filter.h"

/* The criteria given, each list with room for every argument. */
typedef struct {
  const char **target, **insname, **arrname, **station;
  long *night;
  oi2_range *mjd, *wavelength, *baseline;
  oi2_column_range *range;
  double snr;
  oi2_filter_options o;
} criteria;

/* A number (not NaN) of text: 1 when `text` is all of it. */
static int number(const char *text, double *x) {
  char *end;
  errno = 0;
  *x = strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && !isnan(*x);
}

/* A wavelength in metres, or with a um or nm suffix; *unit gets the
 * suffix's factor (0 when none was given). */
static int wavelength(const char *text, double *x, double *unit) {
  char buf[64];
  size_t n = strlen(text);
  *unit = 0;
  if (n >= 2 && n < sizeof buf && (strcmp(text + n - 2, "um") == 0 || strcmp(text + n - 2, "nm") == 0)) {
    *unit = text[n - 2] == 'u' ? 1e-6 : 1e-9;
    memcpy(buf, text, n - 2);
    buf[n - 2] = '\0';
    text = buf;
  }
  if (!number(text, x))
    return 0;
  if (*unit)
    *x *= *unit;
  return 1;
}

/* "MIN:MAX"; of wavelengths a suffix on MAX alone applies to MIN too. */
static int range(const char *text, oi2_range *r, int waves) {
  const char *colon = strchr(text, ':');
  char min[64];
  if (!colon || (size_t)(colon - text) >= sizeof min)
    return 0;
  memcpy(min, text, (size_t)(colon - text));
  min[colon - text] = '\0';
  if (!waves)
    return number(min, &r->min) && number(colon + 1, &r->max);
  double min_unit, max_unit;
  if (!wavelength(min, &r->min, &min_unit) || !wavelength(colon + 1, &r->max, &max_unit))
    return 0;
  if (!min_unit && max_unit)
    r->min *= max_unit;
  return 1;
}

/* One option with its value (argv[*i], moving *i past them); 0 when
 * argv[*i] is none of the criteria, -1 after a usage error. */
static int criterion(int argc, char *argv[], int *i, criteria *c) {
  const char *opt = argv[*i];
  if (strcmp(opt, "--exclude") == 0 || strcmp(opt, "--drop-flagged") == 0) {
    *(opt[2] == 'e' ? &c->o.exclude : &c->o.drop_flagged) = 1;
    ++*i;
    return 1;
  }
  static const char *const valued[] = {"--target", "--insname", "--arrname", "--night",
                                       "--mjd", "--wavelength", "--baseline", "--station",
                                       "--snr", "--range"};
  size_t k = 0;
  while (k < sizeof valued / sizeof valued[0] && strcmp(opt, valued[k]) != 0)
    ++k;
  if (k == sizeof valued / sizeof valued[0])
    return 0;
  if (*i + 1 >= argc)
    return usage_error("filter: %s needs a value", opt), -1;
  const char *v = argv[*i + 1];
  *i += 2;
  double x;
  char *end;
  int ok = 1;
  switch (k) {
  case 0: c->target[c->o.ntarget++] = v; break;
  case 1: c->insname[c->o.ninsname++] = v; break;
  case 2: c->arrname[c->o.narrname++] = v; break;
  case 3:
    errno = 0;
    c->night[c->o.nnight] = strtol(v, &end, 10);
    ok = end != v && *end == '\0' && errno == 0;
    c->o.nnight++;
    break;
  case 4: ok = range(v, &c->mjd[c->o.nmjd++], 0); break;
  case 5: ok = range(v, &c->wavelength[c->o.nwavelength++], 1); break;
  case 6: ok = range(v, &c->baseline[c->o.nbaseline++], 0); break;
  case 7: c->station[c->o.nstation++] = v; break;
  case 8:
    ok = number(v, &x);
    c->snr = x;
    c->o.snr = &c->snr;
    break;
  default: {
    const char *colon = strchr(v, ':');
    oi2_range r;
    ok = colon && colon != v && range(colon + 1, &r, 0);
    if (ok) {
      char *name = strndup(v, (size_t)(colon - v));
      c->range[c->o.nrange++] = (oi2_column_range){name, r.min, r.max};
      ok = name != NULL;
    }
  }
  }
  if (!ok)
    return usage_error("filter: %s takes %s, not '%s'", opt,
                       k == 3 ? "an MJD day number" : k == 8 ? "a number"
                       : k == 9 ? "COLUMN:MIN:MAX" : k == 5 ? "MIN:MAX in m, um or nm"
                                                   : "MIN:MAX", v), -1;
  return 1;
}

static int allocate(criteria *c, int n) {
  size_t m = (size_t)n + 1;
  c->target = calloc(m, sizeof *c->target);
  c->insname = calloc(m, sizeof *c->insname);
  c->arrname = calloc(m, sizeof *c->arrname);
  c->station = calloc(m, sizeof *c->station);
  c->night = calloc(m, sizeof *c->night);
  c->mjd = calloc(m, sizeof *c->mjd);
  c->wavelength = calloc(m, sizeof *c->wavelength);
  c->baseline = calloc(m, sizeof *c->baseline);
  c->range = calloc(m, sizeof *c->range);
  oi2_filter_options none = OI2_FILTER_OPTIONS_INIT;
  c->o = none;
  c->o.target = c->target;
  c->o.insname = c->insname;
  c->o.arrname = c->arrname;
  c->o.station = c->station;
  c->o.night = c->night;
  c->o.mjd = c->mjd;
  c->o.wavelength = c->wavelength;
  c->o.baseline = c->baseline;
  c->o.range = c->range;
  return c->target && c->insname && c->arrname && c->station && c->night && c->mjd &&
         c->wavelength && c->baseline && c->range;
}

static void release(criteria *c) {
  for (size_t k = 0; c->range && k < c->o.nrange; ++k)
    free((char *)c->range[k].column);
  free(c->target);
  free(c->insname);
  free(c->arrname);
  free(c->station);
  free(c->night);
  free(c->mjd);
  free(c->wavelength);
  free(c->baseline);
  free(c->range);
}

/* The data tables of a dataset. */
static size_t measurements(const oi2_dataset *d) {
  return oi2_count(d, OI2_VIS) + oi2_count(d, OI2_VIS2) + oi2_count(d, OI2_T3) +
         oi2_count(d, OI2_FLUX);
}

/* Reads IN, filters it and writes OUT (not when nothing of IN's data is
 * left: a file of no data); the exit status. */
static int run(const char *in, const char *out, const criteria *c) {
  oi2_dataset d = {0}, kept = {0};
  if (read_dataset("filter", in, &d))
    return 1;
  oi2_notes notes = {0};
  STATUS status = 0;
  oi2_filter(&d, &c->o, &kept, &notes, &status);
  print_notes("filter", in, &notes);
  int failed = status != 0;
  if (failed) {
    fits_report_error(stderr, status);
    fprintf(stderr, "oifits filter: cannot filter %s\n", in);
  } else if (measurements(&kept) == 0 && measurements(&d) > 0) {
    fprintf(stderr, "oifits filter: the criteria keep no data of %s: %s not written\n", in, out);
    failed = 1;
  } else if (oi2_write(out, &kept, &status)) {
    fits_report_error(stderr, status);
    fprintf(stderr, "oifits filter: cannot write %s\n", out);
    failed = 1;
  }
  oi2_dataset_free(&kept);
  oi2_dataset_free(&d);
  return failed;
}

int cmd_filter(int argc, char *argv[]) {
  int i = 0;
  if (wants_help(argc, argv, &i))
    return 0;
  criteria c = {0};
  if (!allocate(&c, argc)) {
    release(&c);
    fprintf(stderr, "oifits filter: out of memory\n");
    return 1;
  }
  const char *files[2];
  int nfiles = 0, options = 1, result = 0;
  while (i < argc && result == 0) {
    int taken = options && strncmp(argv[i], "--", 2) == 0 ? criterion(argc, argv, &i, &c) : 0;
    if (taken < 0) {
      result = 2;
    } else if (taken == 0 && options && strcmp(argv[i], "--") == 0) {
      options = 0;
      ++i;
    } else if (taken == 0 && options && argv[i][0] == '-' && argv[i][1] != '\0') {
      result = usage_error("filter: unknown option %s", argv[i]);
    } else if (taken == 0) {
      if (nfiles == 2)
        result = usage_error("filter: give IN and OUT only");
      else
        files[nfiles++] = argv[i++];
    }
  }
  if (result == 0 && nfiles != 2)
    result = usage_error("filter: give IN and OUT");
  if (result == 0)
    result = run(files[0], files[1], &c);
  release(&c);
  return result;
}
