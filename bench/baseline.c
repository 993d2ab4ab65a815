/*
 * Reads an OI-FITS file into an oi_fits record with plain CFITSIO calls, in one of two ways that
 * differ in how table cells are fetched. read_file walks the extensions, read_hdu chooses what to
 * do with each by its EXTNAME, and read_table allocates the rows and hands them to the rows_reader
 * passed down from the public function. The bench_table descriptions say where a column's values
 * land in a row. One CFITSIO status runs through everything: once it is set, later reads return
 * without working, so runs of calls go untested in between. The name lookups are filled last, from
 * the finished lists.
 */
#include "baseline.h"

#include <stdlib.h>
#include <string.h>

#include "tables.h"

/* Fills nrows zeroed rows of table->row_size bytes; nwave is 0 for the target and array tables. */
typedef void (*rows_reader)(fitsfile *fptr, const bench_table *table,
                            char *rows, long nrows, int nwave, int *status);

/* Finds columns by name, so a file may order them freely. The callers' colnum arrays hold 32
   entries, which bounds ncolumns. */
static void lookup_columns(fitsfile *fptr, const bench_table *table,
                           int *colnum, int *status) {
  for (int c = 0; c < table->ncolumns; ++c)
    fits_get_colnum(fptr, CASEINSEN, (char *)table->columns[c].name,
                    &colnum[c], status);
}

/* Zero channels still yields a one-byte block. With nwave 4 and 8-byte values the block is 32
   bytes. */
static void *own_array(const bench_column *col, int nwave) {
  return malloc(nwave ? nwave * bench_value_size(col->datatype) : 1);
}

static void read_rows(fitsfile *fptr, const bench_table *table, char *rows,
                      long nrows, int nwave, int *status) {
  int colnum[32], anynul;
  /* A zero null value turns off CFITSIO's null checking, so NaN cells arrive as NaN. Its bytes are
     all zero, so the same variable serves narrower numeric types too. */
  double zero = 0.0;
  lookup_columns(fptr, table, colnum, status);
  for (long r = 0; r < nrows && !*status; ++r) {
    char *row = rows + r * table->row_size;
    for (int c = 0; c < table->ncolumns; ++c) {
      const bench_column *col = &table->columns[c];
      void *dest = row + col->offset;
      char *text = dest;
      /* An OWN_ARRAY field holds a pointer, so the new block is stored in the row and the read is
         then aimed at the block. TSTRING reads expect an array of char pointers, hence the address
         of text even for one string. */
      if (col->place == OWN_ARRAY)
        dest = *(void **)dest = own_array(col, nwave);
      else if (col->place == TEXT_IN_ROW)
        dest = &text;
      fits_read_col(fptr, col->datatype, colnum[c], r + 1, 1,
                    bench_values(col, nwave),
                    col->datatype == TSTRING ? (void *)"" : &zero, dest,
                    &anynul, status);
    }
  }
}

/* Scatters one column's packed values from buffer into n rows. With 4 values of 8 bytes, bytes is
   32 and the row at r = 2 is copied from offset 64. */
static void copy_chunk(const bench_column *col, char *rows, size_t row_size,
                       long n, int values, const char *buffer) {
  size_t bytes = values * bench_value_size(col->datatype);
  for (long r = 0; r < n; ++r) {
    void *dest = rows + r * row_size + col->offset;
    if (col->place == OWN_ARRAY)
      dest = *(void **)dest = own_array(col, values);
    memcpy(dest, buffer + r * bytes, bytes);
  }
}

static void read_chunks(fitsfile *fptr, const bench_table *table, char *rows,
                        long nrows, int nwave, int *status) {
  int colnum[32], anynul;
  long chunk;
  double zero = 0.0;
  lookup_columns(fptr, table, colnum, status);
  fits_get_rowsize(fptr, &chunk, status);
  /* The loop below advances by chunk, so it would never end with a step of 0. */
  if (chunk < 1)
    chunk = 1;
  /* One buffer is reused for the columns in turn, so it is sized for the widest cell times the
     rows of a chunk. */
  size_t widest = 0;
  for (int c = 0; c < table->ncolumns; ++c) {
    const bench_column *col = &table->columns[c];
    size_t bytes = bench_values(col, nwave) * bench_value_size(col->datatype);
    widest = bytes > widest ? bytes : widest;
  }
  char *buffer = malloc(chunk * widest + 1);
  for (long first = 0; first < nrows && !*status; first += chunk) {
    /* The last chunk may be short: 2500 rows in chunks of 1000 give 1000, 1000 and 500. */
    long n = nrows - first < chunk ? nrows - first : chunk;
    char *chunk_rows = rows + first * table->row_size;
    for (int c = 0; c < table->ncolumns; ++c) {
      const bench_column *col = &table->columns[c];
      int values = bench_values(col, nwave);
      if (col->place == TEXT_IN_ROW) { /* read straight into the fields */
        /* Here the buffer holds pointers rather than values, one per row, each aimed at that row's
           text field, so no copy_chunk step follows. */
        char **texts = (char **)buffer;
        for (long r = 0; r < n; ++r)
          texts[r] = chunk_rows + r * table->row_size + col->offset;
        fits_read_col(fptr, TSTRING, colnum[c], first + 1, 1, n, "", texts,
                      &anynul, status);
        continue;
      }
      /* A read of n * values elements runs on from one row's cell into the next, so a single call
         fetches the column for the whole chunk. */
      fits_read_col(fptr, col->datatype, colnum[c], first + 1, 1, n * values,
                    &zero, buffer, &anynul, status);
      copy_chunk(col, chunk_rows, table->row_size, n, values, buffer);
    }
  }
  free(buffer);
}

static char *read_table(fitsfile *fptr, const bench_table *table, long *nrows,
                        int nwave, rows_reader reader, int *status) {
  fits_get_num_rows(fptr, nrows, status);
  if (*status)
    return NULL;
  /* Zeroing keeps pointer fields null in rows that a failed read never reaches. An empty table
     still gets room for one row. */
  char *rows = calloc(*nrows ? *nrows : 1, table->row_size);
  reader(fptr, table, rows, *nrows, nwave, status);
  return rows;
}

static void read_target(fitsfile *fptr, oi_target *t, rows_reader reader,
                        int *status) {
  long nrows = 0;
  fits_read_key(fptr, TINT, "OI_REVN", &t->revision, NULL, status);
  t->targ = (target *)read_table(fptr, &bench_target, &nrows, 0, reader, status);
  t->ntarget = (int)nrows;
}

static void *read_array(fitsfile *fptr, rows_reader reader, int *status) {
  oi_array *a = calloc(1, sizeof *a);
  long nrows = 0;
  fits_read_key(fptr, TINT, "OI_REVN", &a->revision, NULL, status);
  fits_read_key(fptr, TSTRING, "ARRNAME", a->arrname, NULL, status);
  fits_read_key(fptr, TSTRING, "FRAME", a->frame, NULL, status);
  fits_read_key(fptr, TDOUBLE, "ARRAYX", &a->arrayx, NULL, status);
  fits_read_key(fptr, TDOUBLE, "ARRAYY", &a->arrayy, NULL, status);
  fits_read_key(fptr, TDOUBLE, "ARRAYZ", &a->arrayz, NULL, status);
  a->elem = (element *)read_table(fptr, &bench_array, &nrows, 0, reader, status);
  a->nelement = (int)nrows;
  return a;
}

/* One row is one channel here, so the row count becomes nwave. The columns are taken by position,
   eff_wave first and eff_band second, and no rows_reader is involved, so both baselines do the
   same work here. */
static void *read_wavelength(fitsfile *fptr, int *status) {
  oi_wavelength *w = calloc(1, sizeof *w);
  long nrows = 0;
  float zero = 0.0f;
  int anynul;
  fits_read_key(fptr, TINT, "OI_REVN", &w->revision, NULL, status);
  fits_read_key(fptr, TSTRING, "INSNAME", w->insname, NULL, status);
  fits_get_num_rows(fptr, &nrows, status);
  w->nwave = (int)nrows;
  w->eff_wave = malloc(nrows * sizeof(float) + 1);
  w->eff_band = malloc(nrows * sizeof(float) + 1);
  fits_read_col(fptr, TFLOAT, 1, 1, 1, nrows, &zero, w->eff_wave, &anynul, status);
  fits_read_col(fptr, TFLOAT, 2, 1, 1, nrows, &zero, w->eff_band, &anynul, status);
  return w;
}

/* The header fields every measurement table shares, in the order of the
 * library's oi_vis, oi_vis2 and oi_t3 records. */
typedef struct {
  int revision;
  char date_obs[FLEN_VALUE], arrname[FLEN_VALUE], insname[FLEN_VALUE];
  long numrec;
  int nwave;
  void *record;
} measurement;

static void *read_measurement(fitsfile *fptr, const bench_table *table,
                              rows_reader reader, int *status) {
  measurement *m = calloc(1, sizeof(oi_t3)); /* the largest of the three */
  int colnum;
  long repeat;
  fits_read_key(fptr, TINT, "OI_REVN", &m->revision, NULL, status);
  fits_read_key(fptr, TSTRING, "DATE-OBS", m->date_obs, NULL, status);
  /* ARRNAME may be absent, so that one error is cleared. The test of status first matters: a
     missing DATE-OBS gives the same KEY_NO_EXIST code, and without the test it would be wiped out
     here as well. */
  if (!*status &&
      fits_read_key(fptr, TSTRING, "ARRNAME", m->arrname, NULL, status) ==
          KEY_NO_EXIST) {
    m->arrname[0] = '\0';
    *status = 0;
  }
  fits_read_key(fptr, TSTRING, "INSNAME", m->insname, NULL, status);
  /* The channel count comes from the repeat count of the table's fifth described column, so that
     entry must stay a per-channel one when the descriptions change. */
  fits_get_colnum(fptr, CASEINSEN, (char *)table->columns[4].name, &colnum,
                  status);
  fits_get_coltype(fptr, colnum, NULL, &repeat, NULL, status);
  m->nwave = (int)repeat;
  m->record = read_table(fptr, table, &m->numrec, m->nwave, reader, status);
  return m;
}

/* Maps each name to its table once. The keys are the measurement's own strings, not copies, so the
   records must outlive the hash tables. If two tables share a name, the later one in the list
   wins, as the loops run on after a match. */
static void index_names(oi_fits *pOi, char *arrname, char *insname) {
  if (arrname[0] && !g_hash_table_lookup(pOi->arrayHash, arrname))
    for (GList *l = pOi->arrayList; l; l = l->next)
      if (strcmp(((oi_array *)l->data)->arrname, arrname) == 0)
        g_hash_table_insert(pOi->arrayHash, arrname, l->data);
  if (!g_hash_table_lookup(pOi->wavelengthHash, insname))
    for (GList *l = pOi->wavelengthList; l; l = l->next)
      if (strcmp(((oi_wavelength *)l->data)->insname, insname) == 0)
        g_hash_table_insert(pOi->wavelengthHash, insname, l->data);
}

static void index_list(oi_fits *pOi, GList *list) {
  for (GList *l = list; l; l = l->next) {
    measurement *m = l->data;
    index_names(pOi, m->arrname, m->insname);
  }
}

static void read_hdu(fitsfile *fptr, oi_fits *pOi, rows_reader reader,
                     int *status) {
  char extname[FLEN_VALUE];
  /* A binary table without EXTNAME leaves status set, which ends the loop in read_file; one with
     an unlisted name is skipped. */
  if (fits_read_key(fptr, TSTRING, "EXTNAME", extname, NULL, status))
    return;
  if (strcmp(extname, "OI_TARGET") == 0) {
    read_target(fptr, &pOi->targets, reader, status);
  } else if (strcmp(extname, "OI_ARRAY") == 0) {
    pOi->arrayList = g_list_append(pOi->arrayList, read_array(fptr, reader, status));
    ++pOi->numArray;
  } else if (strcmp(extname, "OI_WAVELENGTH") == 0) {
    pOi->wavelengthList =
        g_list_append(pOi->wavelengthList, read_wavelength(fptr, status));
    ++pOi->numWavelength;
  } else if (strcmp(extname, "OI_VIS") == 0) {
    pOi->visList = g_list_append(
        pOi->visList, read_measurement(fptr, &bench_vis, reader, status));
    ++pOi->numVis;
  } else if (strcmp(extname, "OI_VIS2") == 0) {
    pOi->vis2List = g_list_append(
        pOi->vis2List, read_measurement(fptr, &bench_vis2, reader, status));
    ++pOi->numVis2;
  } else if (strcmp(extname, "OI_T3") == 0) {
    pOi->t3List = g_list_append(
        pOi->t3List, read_measurement(fptr, &bench_t3, reader, status));
    ++pOi->numT3;
  }
}

static int read_file(const char *path, oi_fits *pOi, rows_reader reader,
                     int *status) {
  fitsfile *fptr;
  int nhdu, hdutype;
  /* Cleared before opening, so a failed open leaves the caller an empty record rather than stray
     pointers. */
  memset(pOi, 0, sizeof *pOi);
  if (fits_open_file(&fptr, path, READONLY, status))
    return *status;
  pOi->arrayHash = g_hash_table_new(g_str_hash, g_str_equal);
  pOi->wavelengthHash = g_hash_table_new(g_str_hash, g_str_equal);
  fits_get_num_hdus(fptr, &nhdu, status);
  /* HDU 1 is the primary one and cannot be a table, so the walk starts at 2. */
  for (int i = 2; i <= nhdu && !*status; ++i)
    if (!fits_movabs_hdu(fptr, i, &hdutype, status) && hdutype == BINARY_TBL)
      read_hdu(fptr, pOi, reader, status);
  /* Indexing waits until the walk is over because a measurement table may come before the array or
     wavelength table it names. */
  index_list(pOi, pOi->visList);
  index_list(pOi, pOi->vis2List);
  index_list(pOi, pOi->t3List);
  fits_close_file(fptr, status);
  return *status;
}

int baseline_read_rows(const char *path, oi_fits *pOi, int *status) {
  return read_file(path, pOi, read_rows, status);
}

int baseline_read_chunks(const char *path, oi_fits *pOi, int *status) {
  return read_file(path, pOi, read_chunks, status);
}
