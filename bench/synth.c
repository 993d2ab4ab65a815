/*
 * Builds a made-up observation in memory and writes it as a FITS file through CFITSIO. synth_make
 * picks the sizes from the shape's name and fills one flat array per column, guided by the bench_*
 * layouts. Both public writers go through write_file and differ only in whether the measurement
 * tables go out in chunks of rows or cell by cell. The same layouts drive allocation, header,
 * writing and release, so they must not change while a synth_file is in use. synth_free comes
 * last.
 */
#include "synth.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ARRNAME "BENCH_ARRAY"
#define INSNAME "BENCH_INS"
#define NTARGET 3
#define NSTATION 4

/* State shared by all the tables: changing the order or number of draws changes every value after
   that point, and a second synth_make in one process continues the sequence. It must not be 0,
   from which the shifts and XORs below would never leave. */
static unsigned long long seed = 88172645463325252ULL;

/* A fixed pseudo-random sequence, so every run writes the same file. */
static double next_random(void) {
  seed ^= seed << 13;
  seed ^= seed >> 7;
  seed ^= seed << 17;
  /* The shift keeps the top 53 bits, as many as a double holds exactly, and the divisor is 2^53,
     so the result is at least 0 and below 1. */
  return (double)(seed >> 11) / 9007199254740992.0;
}

static void fill_values(int datatype, void *buffer, long n, long row0,
                        int values) {
  for (long i = 0; i < n; ++i) {
    /* The buffer is row after row, so with 3 values a row element 16 is in row 5, at place 1. */
    long row = row0 + i / values;
    switch (datatype) {
    case TINT:
      ((int *)buffer)[i] = (int)(row % NSTATION) + 1 + (int)(i % values);
      /* The numbers within one cell are consecutive and so distinct: row 5 with 3 values gives 5 %
         4 + 1 = 2, then 3 and 4. */
      break;
    case TFLOAT:
      ((float *)buffer)[i] = (float)next_random();
      break;
    case TDOUBLE:
      ((double *)buffer)[i] = next_random() * 100.0;
      break;
    default:
      ((BOOL *)buffer)[i] = next_random() < 0.1;
    }
  }
}

static void make_table(synth_table *t, const bench_table *layout, long nrows,
                       int nwave) {
  t->table = layout;
  t->nrows = nrows;
  t->nwave = nwave;
  t->columns = calloc(layout->ncolumns, sizeof(void *));
  for (int c = 0; c < layout->ncolumns; ++c) {
    const bench_column *col = &layout->columns[c];
    int values = bench_values(col, nwave);
    /* The extra element keeps the request above zero when a column has no values. */
    t->columns[c] = calloc(nrows * values + 1, bench_value_size(col->datatype));
    if (col->datatype != TSTRING) {
      fill_values(col->datatype, t->columns[c], nrows * values, 0, values);
      continue;
    }
    /* A text column is an array of pointers, one per row, each to its own block, which free_table
       releases before the array. */
    char **texts = t->columns[c];
    for (long r = 0; r < nrows; ++r) {
      texts[r] = malloc(col->count);
      /* count includes the terminating NUL, so longer text is cut to fit. A column named STA_NAME
         would hold STA_1, STA_2 and so on. */
      snprintf(texts[r], col->count, "%.3s_%ld", col->name, r + 1);
    }
  }
}

static void free_table(synth_table *t) {
  for (int c = 0; c < t->table->ncolumns; ++c) {
    if (t->table->columns[c].datatype == TSTRING)
      for (long r = 0; r < t->nrows; ++r)
        free(((char **)t->columns[c])[r]);
    free(t->columns[c]);
  }
  free(t->columns);
}

/* Returns 1 when the data is built, or 0 for an unknown shape, leaving the file zeroed. In that
   case synth_free must not be called, since free_table reads the layout through a pointer that is
   still null. */
int synth_make(const char *shape, synth_file *file) {
  memset(file, 0, sizeof *file);
  if (strcmp(shape, "narrow") == 0) {
    file->nrows = 100000;
    file->nwave = 4;
  } else if (strcmp(shape, "wide") == 0) {
    file->nrows = 4000;
    file->nwave = 512;
  } else if (strcmp(shape, "huge") == 0) { /* wide, about 500 MB */
    file->nrows = 12000;
    file->nwave = 512;
  } else {
    return 0;
  }
  /* Keeps the caller's pointer, so the string must last as long as the file does. */
  file->name = shape;
  make_table(&file->target, &bench_target, NTARGET, 0);
  /* Overwrites what fill_values put in the first column, which must therefore be a TINT column
     with one value a row. */
  for (int r = 0; r < NTARGET; ++r)
    ((int *)file->target.columns[0])[r] = r + 1; /* distinct TARGET_IDs */
  make_table(&file->array, &bench_array, NSTATION, 0);
  make_table(&file->vis, &bench_vis, file->nrows, file->nwave);
  make_table(&file->vis2, &bench_vis2, file->nrows, file->nwave);
  make_table(&file->t3, &bench_t3, file->nrows, file->nwave);
  file->eff_wave = malloc(file->nwave * sizeof(float));
  file->eff_band = malloc(file->nwave * sizeof(float));
  for (int i = 0; i < file->nwave; ++i) {
    /* Channels are 1 nm apart from 1.5 micrometres; with 512 of them the last is at about 2.011
       micrometres. */
    file->eff_wave[i] = 1.5e-6f + 1e-9f * i;
    file->eff_band[i] = 1e-9f;
  }
  return 1;
}

void synth_free(synth_file *file) {
  free_table(&file->target);
  free_table(&file->array);
  free_table(&file->vis);
  free_table(&file->vis2);
  free_table(&file->t3);
  free(file->eff_wave);
  free(file->eff_band);
}

/* Creates the table with the same header as the library writes. */
static void create_table(fitsfile *fptr, const bench_table *layout, int nwave,
                         int *status) {
  /* These arrays limit a layout to 32 columns and a format to 15 characters. */
  char *ttype[32], *tunit[32], tform[32][16];
  char *tformp[32];
  for (int c = 0; c < layout->ncolumns; ++c) {
    const bench_column *col = &layout->columns[c];
    ttype[c] = (char *)col->name;
    tunit[c] = (char *)col->unit;
    /* A leading '?' stands for the number of channels: "?D" with 512 channels becomes "512D". */
    if (col->tform[0] == '?')
      snprintf(tform[c], sizeof tform[c], "%d%s", nwave, col->tform + 1);
    else
      snprintf(tform[c], sizeof tform[c], "%s", col->tform);
    tformp[c] = tform[c];
  }
  /* Created with 0 rows; CFITSIO extends the table as the columns are written. */
  fits_create_tbl(fptr, BINARY_TBL, 0, layout->ncolumns, ttype, tformp, tunit,
                  (char *)layout->extname, status);
  int revision = 1;
  fits_write_key(fptr, TINT, "OI_REVN", &revision,
                 "Revision number of the table definition", status);
}

static void write_extver(fitsfile *fptr, const char *extname, int *status) {
  char comment[FLEN_COMMENT];
  /* Always 1, because write_file puts just one table of each kind in the file. */
  int extver = 1;
  snprintf(comment, sizeof comment, "ID number of this %s", extname);
  fits_write_key(fptr, TINT, "EXTVER", &extver, comment, status);
}

static void write_rows(fitsfile *fptr, const synth_table *t, int *status) {
  long chunk;
  /* Asks CFITSIO how many rows suit its buffers. Going through all the columns in chunks of that
     size avoids passing over the whole table once per column. */
  fits_get_rowsize(fptr, &chunk, status);
  if (chunk < 1)
    chunk = 1;
  for (long first = 0; first < t->nrows && !*status; first += chunk) {
    /* The last chunk may be short: 4000 rows in chunks of 1500 go out as 1500, 1500 and 1000. */
    long n = t->nrows - first < chunk ? t->nrows - first : chunk;
    for (int c = 0; c < t->table->ncolumns; ++c) {
      const bench_column *col = &t->table->columns[c];
      int values = bench_values(col, t->nwave);
      char *base = (char *)t->columns[c] +
                   first * values * bench_value_size(col->datatype);
      /* CFITSIO counts columns and rows from 1, hence the + 1 on both. */
      fits_write_col(fptr, col->datatype, c + 1, first + 1, 1, n * values,
                     base, status);
    }
  }
}

/* Row by row, one fits_write_col per cell. */
static void write_cells(fitsfile *fptr, const synth_table *t, int *status) {
  for (long r = 0; r < t->nrows && !*status; ++r)
    for (int c = 0; c < t->table->ncolumns; ++c) {
      const bench_column *col = &t->table->columns[c];
      int values = bench_values(col, t->nwave);
      /* The same offset as in write_rows with a chunk of one row, so both ways write the same
         values. */
      char *base = (char *)t->columns[c] +
                   r * values * bench_value_size(col->datatype);
      fits_write_col(fptr, col->datatype, c + 1, r + 1, 1, values, base, status);
    }
}

static void write_table_rows(fitsfile *fptr, const synth_table *t, int by_cell,
                             int *status) {
  if (by_cell)
    write_cells(fptr, t, status);
  else
    write_rows(fptr, t, status);
}

static void write_measurement(fitsfile *fptr, const synth_table *t, int by_cell,
                              int *status) {
  /* The header is completed before any rows are written, since a header that outgrows its block
     later would make CFITSIO move the data behind it. */
  create_table(fptr, t->table, t->nwave, status);
  fits_write_key(fptr, TSTRING, "DATE-OBS", "2026-01-01",
                 "UTC start date of observations", status);
  /* The same constants are written in the array and wavelength tables, which is how a reader
     matches a measurement to them. */
  fits_write_key(fptr, TSTRING, "ARRNAME", ARRNAME, "Array name", status);
  fits_write_key(fptr, TSTRING, "INSNAME", INSNAME, "Detector name", status);
  write_extver(fptr, t->table->extname, status);
  write_table_rows(fptr, t, by_cell, status);
}

static void write_array(fitsfile *fptr, const synth_table *t, int *status) {
  static const char *axes[] = {"ARRAYX", "ARRAYY", "ARRAYZ"};
  static const char *comments[] = {"Array centre x coordinate",
                                   "Array centre y coordinate",
                                   "Array centre z coordinate"};
  create_table(fptr, t->table, 0, status);
  fits_write_key(fptr, TSTRING, "ARRNAME", ARRNAME, "Array name", status);
  fits_write_key(fptr, TSTRING, "FRAME", "GEOCENTRIC", "Coordinate frame",
                 status);
  for (int i = 0; i < 3; ++i) {
    double value = 1000.0 * (i + 1);
    fits_write_key(fptr, TDOUBLE, axes[i], &value, comments[i], status);
    /* The unit goes into the comment of an existing keyword, so this must follow the write of the
       key. */
    fits_write_key_unit(fptr, axes[i], "m", status);
  }
  write_extver(fptr, t->table->extname, status);
  write_rows(fptr, t, status);
}

static void write_wavelength(fitsfile *fptr, const synth_file *file,
                             int *status) {
  char *ttype[] = {"EFF_WAVE", "EFF_BAND"}, *tform[] = {"E", "E"},
       *tunit[] = {"m", "m"};
  int revision = 1;
  fits_create_tbl(fptr, BINARY_TBL, 0, 2, ttype, tform, tunit, "OI_WAVELENGTH",
                  status);
  fits_write_key(fptr, TINT, "OI_REVN", &revision,
                 "Revision number of the table definition", status);
  fits_write_key(fptr, TSTRING, "INSNAME", INSNAME, "Detector name", status);
  write_extver(fptr, "OI_WAVELENGTH", status);
  /* One row per channel, so each column goes out whole in a single call. */
  fits_write_col(fptr, TFLOAT, 1, 1, 1, file->nwave, file->eff_wave, status);
  fits_write_col(fptr, TFLOAT, 2, 1, 1, file->nwave, file->eff_band, status);
}

static int write_file(const synth_file *file, const char *path, int by_cell,
                      int *status) {
  fitsfile *fptr;
  /* An existing file makes this fail unless the path starts with '!'. */
  if (fits_create_file(&fptr, path, status))
    return *status;
  create_table(fptr, &bench_target, 0, status);
  write_rows(fptr, &file->target, status);
  write_array(fptr, &file->array, status);
  write_wavelength(fptr, file, status);
  write_measurement(fptr, &file->vis, by_cell, status);
  write_measurement(fptr, &file->vis2, by_cell, status);
  write_measurement(fptr, &file->t3, by_cell, status);
  /* Runs even after an error: the CFITSIO calls above do nothing once status is set, while closing
     still releases the file, and the first error is what the caller gets. */
  fits_close_file(fptr, status);
  return *status;
}

int synth_write(const synth_file *file, const char *path, int *status) {
  return write_file(file, path, 0, status);
}

int synth_write_cells(const synth_file *file, const char *path, int *status) {
  return write_file(file, path, 1, status);
}

static size_t table_bytes(const synth_table *t) {
  /* row_size covers the fixed part of each record; an OWN_ARRAY column adds its channels on top.
     With 4000 rows, 512 channels and 8-byte values that is 16384000 bytes more. */
  size_t bytes = t->nrows * t->table->row_size;
  for (int c = 0; c < t->table->ncolumns; ++c)
    if (t->table->columns[c].place == OWN_ARRAY)
      bytes += t->nrows * t->nwave *
               bench_value_size(t->table->columns[c].datatype);
  return bytes;
}

size_t synth_record_bytes(const synth_file *file) {
  /* The middle term is eff_wave and eff_band, 4096 bytes together for 512 channels of 4-byte
     floats. */
  return table_bytes(&file->target) + table_bytes(&file->array) +
         2 * file->nwave * sizeof(float) + table_bytes(&file->vis) +
         table_bytes(&file->vis2) + table_bytes(&file->t3);
}
