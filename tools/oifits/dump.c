/* oifits dump [--indent] FILE: the dataset as JSON, written from the
 * records through the layouts, so that the keys and their order follow
 * the model's tables. */
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "commands.h"
#include "json_number.h"

/* A JSON writer: one line, or with `indent` one member a line, except that
 * a cell's values stay on one line (`flat` counts the open cells).  Text
 * goes through a large buffer of its own, written out when full: a few
 * stdio calls for the whole dump instead of several a value. */
typedef struct {
  FILE *out;
  int indent;
  int depth;
  int flat;
  int empty;    /* the innermost open container has no member yet */
  char *buffer; /* JSON_BUFFER bytes */
  size_t used;
  int failed;   /* errno of the first failure: a write, or memory */
} json;

enum { JSON_BUFFER = 1 << 20 };

/* The first failure's errno is kept: it is the one to name. */
static void fail_with(json *j, int why) {
  if (!j->failed)
    j->failed = why ? why : EIO;
}

static void flush_json(json *j) {
  if (j->used && fwrite(j->buffer, 1, j->used, j->out) != j->used)
    fail_with(j, errno);
  j->used = 0;
}

/* Room for n more bytes (n at most JSON_BUFFER). */
static char *room(json *j, size_t n) {
  if (j->used + n > JSON_BUFFER)
    flush_json(j);
  return j->buffer + j->used;
}

static void put(json *j, const char *s, size_t n) {
  memcpy(room(j, n), s, n);
  j->used += n;
}

static void put_char(json *j, char c) {
  *room(j, 1) = c;
  ++j->used;
}

static void put_text(json *j, const char *s) { put(j, s, strlen(s)); }

static void put_integer(json *j, long v) {
  j->used += json_integer(v, room(j, JSON_NUMBER_SIZE));
}

static void newline(json *j) {
  put_char(j, '\n');
  for (int k = 0; k < j->depth * j->indent; ++k)
    put_char(j, ' ');
}

/* Before a member (or a value in a list). */
static void member(json *j) {
  if (!j->empty)
    put_text(j, j->indent && !j->flat ? "," : ", ");
  if (j->indent && !j->flat)
    newline(j);
  j->empty = 0;
}

static void begin(json *j, char bracket) {
  put_char(j, bracket);
  ++j->depth;
  j->empty = 1;
}

static void end(json *j, char bracket) {
  --j->depth;
  if (j->indent && !j->flat && !j->empty)
    newline(j);
  put_char(j, bracket);
  j->empty = 0;
}

/* The first n bytes of s as a JSON string, trailing blanks removed; '"'
 * and '\\' escaped, bytes outside printable ASCII as \u00XX. */
static void text_of(json *j, const char *s, size_t n) {
  static const char hex[] = "0123456789abcdef";
  while (n > 0 && s[n - 1] == ' ')
    --n;
  put_char(j, '"');
  for (size_t k = 0; k < n; ++k) {
    unsigned char c = (unsigned char)s[k];
    if (c == '"' || c == '\\') {
      put_char(j, '\\');
      put_char(j, (char)c);
    } else if (c < 0x20 || c > 0x7e) {
      char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      put(j, escape, sizeof escape);
    } else {
      put_char(j, (char)c);
    }
  }
  put_char(j, '"');
}

/* A model text: up to its first NUL and at most 70 characters. */
static void text(json *j, const char *s) { text_of(j, s, strnlen(s, OI2_TEXT_SIZE - 1)); }

static void key(json *j, const char *name) {
  member(j);
  text(j, name);
  put(j, ": ", 2);
}

/* NaN and the infinities, as strings; 0 for a finite value, left to the caller. */
static int special(json *j, double v) {
  if (isnan(v))
    put_text(j, "\"NaN\"");
  else if (isinf(v))
    put_text(j, v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
  else
    return 0;
  return 1;
}

static void real(json *j, double v) {
  if (!special(j, v))
    j->used += json_double(v, room(j, JSON_NUMBER_SIZE));
}

static void real32(json *j, float v) {
  if (!special(j, v))
    j->used += json_float(v, room(j, JSON_NUMBER_SIZE));
}

/* Value k of a column block of the given type. */
static void value(json *j, oi2_type type, const void *data, long k) {
  switch (type) {
  case OI2_INT:
    put_integer(j, ((const int32_t *)data)[k]);
    break;
  case OI2_FLOAT:
    real32(j, ((const float *)data)[k]);
    break;
  case OI2_DOUBLE:
    real(j, ((const double *)data)[k]);
    break;
  case OI2_BOOL:
    put_text(j, ((const char *)data)[k] ? "true" : "false");
    break;
  case OI2_STRING:
    text(j, ((const oi2_text *)data)[k]);
    break;
  case OI2_COMPLEX:
    begin(j, '[');
    member(j);
    real32(j, ((const float *)data)[2 * k]);
    member(j);
    real32(j, ((const float *)data)[2 * k + 1]);
    end(j, ']');
    break;
  }
}

/* `n` values from `first` as one list. */
static void values(json *j, oi2_type type, const void *data, long first, long n) {
  begin(j, '[');
  for (long k = first; k < first + n; ++k) {
    member(j);
    value(j, type, data, k);
  }
  end(j, ']');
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
    begin(j, '[');
    for (int k = 0; k < nwave; ++k) {
      member(j);
      values(j, item->type, data, first + (long)k * nwave, nwave);
    }
    end(j, ']');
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

/* A column's cells, one a row. */
typedef struct {
  const oi2_item *item;
  const void *data;
  long per_row;
  int nwave;
} column_rows;

static void rows_between(json *j, const column_rows *c, long first, long last) {
  for (long r = first; r < last; ++r) {
    member(j);
    cell(j, c->item, c->data, r, c->per_row, c->nwave);
  }
}

/* Some rows of a column as text of their own, made on a thread of its own:
 * a writer in the state of the column's at those rows, into memory. */
typedef struct {
  json j;
  const column_rows *c;
  long first, last;
  char *text;
  size_t size;
} slice;

static void *format_slice(void *arg) {
  slice *s = arg;
  s->j.out = open_memstream(&s->text, &s->size);
  s->j.buffer = s->j.out ? malloc(JSON_BUFFER) : NULL;
  if (s->j.buffer) {
    rows_between(&s->j, s->c, s->first, s->last);
    flush_json(&s->j);
  }
  if (!s->j.buffer)
    fail_with(&s->j, ENOMEM);
  free(s->j.buffer);
  if (s->j.out && fclose(s->j.out) != 0)
    fail_with(&s->j, errno);
  return NULL;
}

/* Formatting numbers is most of a dump: a large column's rows are cut into
 * slices formatted side by side, then put out in order. */
enum { SLICE_VALUES = 1 << 15, MOST_SLICES = 8 };

static void rows(json *j, const column_rows *c, long numrec) {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  long n = numrec * c->per_row / SLICE_VALUES;
  n = n < cpus ? n : cpus;
  n = n < MOST_SLICES ? n : MOST_SLICES;
  if (n < 2) {
    rows_between(j, c, 0, numrec);
    return;
  }
  slice s[MOST_SLICES];
  pthread_t threads[MOST_SLICES];
  int started[MOST_SLICES];
  for (long i = 0; i < n; ++i) {
    s[i] = (slice){*j, c, numrec * i / n, numrec * (i + 1) / n, NULL, 0};
    s[i].j.empty = i == 0 && j->empty;
    s[i].j.used = 0;
    started[i] = pthread_create(&threads[i], NULL, format_slice, &s[i]) == 0;
  }
  for (long i = 0; i < n; ++i) {
    if (started[i])
      pthread_join(threads[i], NULL);
    else
      format_slice(&s[i]);
    flush_json(j);
    if (s[i].j.failed)
      fail_with(j, s[i].j.failed);
    else if (fwrite(s[i].text, 1, s[i].size, j->out) != s[i].size)
      fail_with(j, errno);
    free(s[i].text);
  }
  j->empty = 0;
}

/* The keywords of the model that the table has. */
static void keywords(json *j, oi2_table *t) {
  begin(j, '{');
  for (int i = 0; i < oi2_nkeywords(t->kind); ++i) {
    const oi2_item *item = oi2_keyword(t->kind, i);
    void *field = oi2_keyword_field(t, i);
    if (item->type == OI2_STRING && ((oi2_text_key *)field)->present) {
      key(j, item->name);
      text(j, ((oi2_text_key *)field)->value);
    } else if (item->type == OI2_INT && ((oi2_int_key *)field)->present) {
      key(j, item->name);
      put_integer(j, ((oi2_int_key *)field)->value);
    } else if (item->type == OI2_DOUBLE && ((oi2_real_key *)field)->present) {
      key(j, item->name);
      real(j, ((oi2_real_key *)field)->value);
    }
  }
  end(j, '}');
}

static void columns(json *j, oi2_table *t) {
  begin(j, '{');
  for (int i = 0; i < oi2_ncolumns(t->kind); ++i) {
    const oi2_item *item = oi2_column(t->kind, i);
    int present = 0;
    const void *data = column_data(item, oi2_column_field(t, i), &present);
    if (!present)
      continue;
    column_rows c = {item, data, oi2_column_values(t, i), t->nwave};
    key(j, item->name);
    begin(j, '[');
    rows(j, &c, t->numrec);
    end(j, ']');
  }
  end(j, '}');
}

static void table(json *j, oi2_table *t) {
  begin(j, '{');
  key(j, "extname");
  text(j, oi2_extname(t->kind));
  key(j, "hdu");
  put_integer(j, t->hdu);
  key(j, "revision");
  put_integer(j, t->revision);
  key(j, "keywords");
  keywords(j, t);
  key(j, "columns");
  columns(j, t);
  key(j, "kept_columns");
  begin(j, '[');
  for (size_t k = 0; k < oi2_table_kept_columns(t); ++k) {
    member(j);
    text(j, oi2_table_kept_column(t, k));
  }
  end(j, ']');
  key(j, "kept_cards");
  put_integer(j, (long)oi2_table_kept_cards(t));
  end(j, '}');
}

int dump_dataset(FILE *out, const oi2_dataset *d, int indent) {
  json j = {out, indent ? 2 : 0, 0, 0, 1, malloc(JSON_BUFFER), 0, 0};
  if (!j.buffer)
    return ENOMEM;
  begin(&j, '{');
  key(&j, "primary");
  /* The layout access takes a table it may write through; nothing is. */
  keywords(&j, (oi2_table *)&d->primary.head);
  key(&j, "tables");
  begin(&j, '[');
  for (size_t i = 0; i < d->ntables; ++i) {
    member(&j);
    table(&j, d->tables[i]);
  }
  end(&j, ']');
  key(&j, "other_extensions");
  begin(&j, '[');
  for (size_t i = 0; i < d->nothers; ++i) {
    member(&j);
    begin(&j, '{');
    key(&j, "hdu");
    put_integer(&j, oi2_other_hdu(d->others[i]));
    key(&j, "extname");
    text(&j, oi2_other_extname(d->others[i]));
    end(&j, '}');
  }
  end(&j, ']');
  key(&j, "notes");
  begin(&j, '[');
  for (size_t i = 0; i < d->notes.count; ++i) {
    member(&j);
    text_of(&j, d->notes.text[i], strlen(d->notes.text[i])); /* whole, however long */
  }
  end(&j, ']');
  end(&j, '}');
  put_char(&j, '\n');
  flush_json(&j);
  free(j.buffer);
  if (fflush(out) != 0 || ferror(out))
    fail_with(&j, errno);
  return j.failed;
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
  const int why = failed ? 0 : dump_dataset(stdout, &d, indent);
  if (why == ENOMEM)
    fprintf(stderr, "oifits dump: out of memory\n");
  else if (why)
    fprintf(stderr, "oifits dump: cannot write the output: %s\n", strerror(why));
  failed |= why != 0;
  oi2_dataset_free(&d);
  return failed;
}
