/* oifits dump [--indent] FILE: the dataset as JSON, written from the
 * records through the layouts, so that the keys and their order follow
 * the model's tables. */
#include <math.h>
#include <string.h>

#include "commands.h"

/* A JSON writer: one line, or with `indent` one member a line, except that
 * a cell's values stay on one line (`flat` counts the open cells). */
typedef struct {
  FILE *out;
  int indent;
  int depth;
  int flat;
  int empty; /* the innermost open container has no member yet */
} json;

static void newline(json *j) {
  fputc('\n', j->out);
  for (int k = 0; k < j->depth * j->indent; ++k)
    fputc(' ', j->out);
}

/* Before a member (or a value in a list). */
static void member(json *j) {
  if (!j->empty)
    fputs(j->indent && !j->flat ? "," : ", ", j->out);
  if (j->indent && !j->flat)
    newline(j);
  j->empty = 0;
}

static void open(json *j, char bracket) {
  fputc(bracket, j->out);
  ++j->depth;
  j->empty = 1;
}

static void close(json *j, char bracket) {
  --j->depth;
  if (j->indent && !j->flat && !j->empty)
    newline(j);
  fputc(bracket, j->out);
  j->empty = 0;
}

/* The first n bytes of s as a JSON string, trailing blanks removed; '"'
 * and '\\' escaped, bytes outside printable ASCII as \u00XX. */
static void text_of(json *j, const char *s, size_t n) {
  while (n > 0 && s[n - 1] == ' ')
    --n;
  fputc('"', j->out);
  for (size_t k = 0; k < n; ++k) {
    unsigned char c = (unsigned char)s[k];
    if (c == '"' || c == '\\')
      fprintf(j->out, "\\%c", c);
    else if (c < 0x20 || c > 0x7e)
      fprintf(j->out, "\\u%04x", c);
    else
      fputc(c, j->out);
  }
  fputc('"', j->out);
}

/* A model text: up to its first NUL and at most 70 characters. */
static void text(json *j, const char *s) { text_of(j, s, strnlen(s, OI2_TEXT_SIZE - 1)); }

static void key(json *j, const char *name) {
  member(j);
  text(j, name);
  fputs(": ", j->out);
}

static void real(json *j, double v, const char *format) {
  if (isnan(v))
    fputs("\"NaN\"", j->out);
  else if (isinf(v))
    fputs(v > 0 ? "\"Infinity\"" : "\"-Infinity\"", j->out);
  else
    fprintf(j->out, format, v);
}

/* Value k of a column block of the given type. */
static void value(json *j, oi2_type type, const void *data, long k) {
  switch (type) {
  case OI2_INT:
    fprintf(j->out, "%d", (int)((const int32_t *)data)[k]);
    break;
  case OI2_FLOAT:
    real(j, ((const float *)data)[k], "%.9g");
    break;
  case OI2_DOUBLE:
    real(j, ((const double *)data)[k], "%.17g");
    break;
  case OI2_BOOL:
    fputs(((const char *)data)[k] ? "true" : "false", j->out);
    break;
  case OI2_STRING:
    text(j, ((const oi2_text *)data)[k]);
    break;
  case OI2_COMPLEX:
    open(j, '[');
    member(j);
    real(j, ((const float *)data)[2 * k], "%.9g");
    member(j);
    real(j, ((const float *)data)[2 * k + 1], "%.9g");
    close(j, ']');
    break;
  }
}

/* `n` values from `first` as one list. */
static void values(json *j, oi2_type type, const void *data, long first, long n) {
  open(j, '[');
  for (long k = first; k < first + n; ++k) {
    member(j);
    value(j, type, data, k);
  }
  close(j, ']');
}

/* One row's cell of a column: a plain value for single-valued columns, a
 * list otherwise, and W lists of W for a matrix. */
static void cell(json *j, const oi2_item *item, const void *data, long row,
                 long per_row, int nwave) {
  long first = row * per_row;
  if (item->shape == OI2_SCALAR) {
    value(j, item->type, data, first);
    return;
  }
  ++j->flat;
  if (item->shape == OI2_MATRIX) {
    open(j, '[');
    for (int k = 0; k < nwave; ++k) {
      member(j);
      values(j, item->type, data, first + (long)k * nwave, nwave);
    }
    close(j, ']');
  } else {
    values(j, item->type, data, first, per_row);
  }
  --j->flat;
}

/* The present flag and block of a column field, whatever its type. */
static const void *column_data(const oi2_item *item, void *field, int *present) {
  switch (item->type) {
  case OI2_INT:
    *present = ((oi2_int_column *)field)->present;
    return ((oi2_int_column *)field)->data;
  case OI2_FLOAT:
    *present = ((oi2_float_column *)field)->present;
    return ((oi2_float_column *)field)->data;
  case OI2_DOUBLE:
    *present = ((oi2_double_column *)field)->present;
    return ((oi2_double_column *)field)->data;
  case OI2_BOOL:
    *present = ((oi2_bool_column *)field)->present;
    return ((oi2_bool_column *)field)->data;
  case OI2_STRING:
    *present = ((oi2_text_column *)field)->present;
    return ((oi2_text_column *)field)->data;
  case OI2_COMPLEX:
    *present = ((oi2_complex_column *)field)->present;
    return ((oi2_complex_column *)field)->data;
  }
  return NULL;
}

/* The keywords of the model that the table has. */
static void keywords(json *j, oi2_table *t) {
  open(j, '{');
  for (int i = 0; i < oi2_nkeywords(t->kind); ++i) {
    const oi2_item *item = oi2_keyword(t->kind, i);
    void *field = oi2_keyword_field(t, i);
    if (item->type == OI2_STRING && ((oi2_text_key *)field)->present) {
      key(j, item->name);
      text(j, ((oi2_text_key *)field)->value);
    } else if (item->type == OI2_INT && ((oi2_int_key *)field)->present) {
      key(j, item->name);
      fprintf(j->out, "%d", ((oi2_int_key *)field)->value);
    } else if (item->type == OI2_DOUBLE && ((oi2_real_key *)field)->present) {
      key(j, item->name);
      real(j, ((oi2_real_key *)field)->value, "%.17g");
    }
  }
  close(j, '}');
}

static void columns(json *j, oi2_table *t) {
  open(j, '{');
  for (int i = 0; i < oi2_ncolumns(t->kind); ++i) {
    const oi2_item *item = oi2_column(t->kind, i);
    int present = 0;
    const void *data = column_data(item, oi2_column_field(t, i), &present);
    if (!present)
      continue;
    long per_row = oi2_column_values(t, i);
    key(j, item->name);
    open(j, '[');
    for (long r = 0; r < t->numrec; ++r) {
      member(j);
      cell(j, item, data, r, per_row, t->nwave);
    }
    close(j, ']');
  }
  close(j, '}');
}

static void table(json *j, oi2_table *t) {
  open(j, '{');
  key(j, "extname");
  text(j, oi2_extname(t->kind));
  key(j, "hdu");
  fprintf(j->out, "%d", t->hdu);
  key(j, "revision");
  fprintf(j->out, "%d", t->revision);
  key(j, "keywords");
  keywords(j, t);
  key(j, "columns");
  columns(j, t);
  key(j, "kept_columns");
  open(j, '[');
  for (size_t k = 0; k < oi2_table_kept_columns(t); ++k) {
    member(j);
    text(j, oi2_table_kept_column(t, k));
  }
  close(j, ']');
  key(j, "kept_cards");
  fprintf(j->out, "%zu", oi2_table_kept_cards(t));
  close(j, '}');
}

int dump_dataset(FILE *out, const oi2_dataset *d, int indent) {
  json j = {out, indent ? 2 : 0, 0, 0, 1};
  open(&j, '{');
  key(&j, "primary");
  /* The layout access takes a table it may write through; nothing is. */
  keywords(&j, (oi2_table *)&d->primary.head);
  key(&j, "tables");
  open(&j, '[');
  for (size_t i = 0; i < d->ntables; ++i) {
    member(&j);
    table(&j, d->tables[i]);
  }
  close(&j, ']');
  key(&j, "other_extensions");
  open(&j, '[');
  for (size_t i = 0; i < d->nothers; ++i) {
    member(&j);
    open(&j, '{');
    key(&j, "hdu");
    fprintf(out, "%d", oi2_other_hdu(d->others[i]));
    key(&j, "extname");
    text(&j, oi2_other_extname(d->others[i]));
    close(&j, '}');
  }
  close(&j, ']');
  key(&j, "notes");
  open(&j, '[');
  for (size_t i = 0; i < d->notes.count; ++i) {
    member(&j);
    text_of(&j, d->notes.text[i], strlen(d->notes.text[i])); /* whole, however long */
  }
  close(&j, ']');
  close(&j, '}');
  fputc('\n', out);
  return fflush(out) != 0 || ferror(out);
}

int cmd_dump(int argc, char *argv[]) {
  int i = 0, indent = 0;
  if (wants_help(argc, argv, &i))
    return 0;
  if (i < argc && strcmp(argv[i], "--indent") == 0)
    indent = 1, ++i;
  if (i < argc && strcmp(argv[i], "--") == 0)
    ++i;
  else if (i < argc && argv[i][0] == '-' && argv[i][1] != '\0')
    return usage_error("dump: unknown option %s", argv[i]);
  if (argc - i != 1)
    return usage_error("dump: give one FILE");
  oi2_dataset d = {0};
  int failed = read_dataset("dump", argv[i], &d);
  if (!failed && dump_dataset(stdout, &d, indent)) {
    fprintf(stderr, "oifits dump: cannot write the output\n");
    failed = 1;
  }
  oi2_dataset_free(&d);
  return failed;
}
