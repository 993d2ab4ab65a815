/* Synthetic OI-FITS data held column by column, and its column-wise writer
 * (plain CFITSIO), which is also the benchmark's writing baseline. */
#ifndef OIFITS_BENCH_SYNTH_H
#define OIFITS_BENCH_SYNTH_H

#include "tables.h"

typedef struct {
  const bench_table *table;
  long nrows;
  int nwave;
  void **columns; /* per column: nrows * values, or nrows char * for text */
} synth_table;

typedef struct {
  const char *name; /* "narrow" or "wide" */
  long nrows;       /* rows of each measurement table */
  int nwave;
  synth_table target, array, vis, vis2, t3;
  float *eff_wave, *eff_band;
} synth_file;

/* Fills *file for the shape "narrow", "wide" or "huge" (wide, 500 MB);
 * false for another name. */
int synth_make(const char *shape, synth_file *file);
void synth_free(synth_file *file);

/* Creates `path` (which must not exist) holding the file's tables, written
 * column by column in chunks of CFITSIO's optimal row count. */
int synth_write(const synth_file *file, const char *path, int *status);

/* The same file with the measurement tables written row by row, one
 * fits_write_col per cell. */
int synth_write_cells(const synth_file *file, const char *path, int *status);

/* Bytes the file holds once read into the library's records, every
 * per-channel array counted at its requested size. */
size_t synth_record_bytes(const synth_file *file);

#endif
