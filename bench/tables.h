/* The column sets of the benchmark's tables, shared by the generator and the
 * plain-CFITSIO baselines.  They follow the library's record types so that
 * a baseline fills the same records as read_oi_fits. */
#ifndef OIFITS_BENCH_TABLES_H
#define OIFITS_BENCH_TABLES_H

#include <stddef.h>

#include "exchange.h"

enum bench_place {
  IN_ROW,      /* `count` values inside the row record */
  TEXT_IN_ROW, /* a text field of `count` bytes inside the row record */
  OWN_ARRAY    /* a pointer in the row to its own nwave values */
};

typedef struct {
  const char *name, *tform, *unit; /* tform "?D": nwave values per row */
  int datatype;
  enum bench_place place;
  size_t offset;
  int count;
} bench_column;

typedef struct {
  const char *extname;
  const bench_column *columns;
  int ncolumns;
  size_t row_size;
} bench_table;

/* OI_TARGET, OI_ARRAY, then the three measurement tables. */
extern const bench_table bench_target, bench_array;
extern const bench_table bench_vis, bench_vis2, bench_t3;

/* Values per row of a column, and bytes per value of a datatype. */
int bench_values(const bench_column *col, int nwave);
size_t bench_value_size(int datatype);

#endif
