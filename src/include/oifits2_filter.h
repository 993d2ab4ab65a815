/**
 * @file oifits2_filter.h
 * Cutting a revision-2 dataset down (oi2_filter) and viewing its
 * observables as one flat table, a row per cell (oi2_flat).
 *
 * Status convention as in oifits2.h: STATUS * last, return at once when it
 * is nonzero, CFITSIO's code on failure (MEMORY_ALLOCATION, BAD_OPTION,
 * WRITE_ERROR); these operations print nothing but what they are asked to
 * write.  Notes go to the `notes` list the caller passes (null ignores
 * them) and are released with oi2_notes_clear.
 */
#ifndef OIFITS_OIFITS2_FILTER_H
#define OIFITS_OIFITS2_FILTER_H

#include <stdint.h>
#include <stdio.h>

#include "oifits2.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @name The flat table
 * One row per cell of each observable of the dataset: VISAMP, VISPHI,
 * RVIS and IVIS (where present) of OI_VIS, VIS2DATA of OI_VIS2, T3AMP and
 * T3PHI of OI_T3, FLUXDATA of OI_FLUX; NaN and flagged cells included
 * (the column flag says which).  Rows run table by table in file order,
 * within a table observable by observable in that order, then row by row
 * and channel by channel.  The columns, in order (oi2_flat_column):
 * hdu, extname, row, channel (both from 0), observable, value, error,
 * flag, target_id, target, insname, arrname, mjd, time, int_time, night,
 * eff_wave, eff_band, u, v, u2, v2 (metres; u2 and v2 the second baseline
 * of OI_T3, u and v its first), spatial_frequency (of the longest
 * baseline, 1/rad), baseline (that baseline's length, m), position_angle
 * (its angle east of north, deg), stations (STA_NAME joined by '-'; a
 * station the array lacks as its STA_INDEX), amptyp, phityp (of OI_VIS),
 * corr_index (CORRINDX_* of the row plus the channel).  A column that does
 * not apply to a row is empty: NaN for reals, OI2_FLAT_NONE for integers,
 * "" for text.  night is the local night of the row (the MJD of the local
 * date on which it began, at the longitude of the table's OI_ARRAY; in UT
 * with a note where the array places no longitude).
 * @{ */

/** The type of a flat table's column, and of the values oi2_flat_fill
 * writes for it. */
typedef enum {
  OI2_FLAT_INTEGER, /**< int64_t; OI2_FLAT_NONE where empty. */
  OI2_FLAT_REAL,    /**< double; NaN where empty. */
  OI2_FLAT_FLOAT,   /**< float (eff_wave, eff_band, as stored); NaN where empty. */
  OI2_FLAT_BOOL,    /**< unsigned char 0 or 1. */
  OI2_FLAT_TEXT     /**< int32_t codes of the column's texts; 0 is "". */
} oi2_flat_type;

/** An integer that does not apply to its row. */
#define OI2_FLAT_NONE INT64_MIN

/** One column of the flat table. */
typedef struct {
  const char *name; /**< "hdu", "value", "spatial_frequency"... */
  const char *unit; /**< "m", "d", "s", "deg", "rad-1"; "" for none. */
  oi2_flat_type type; /**< Its values' type. */
} oi2_flat_column;

/** The number of columns of the flat table. */
OIFITS_API int oi2_flat_ncolumns(void);
/** Column i (below oi2_flat_ncolumns) of the flat table; null out of range. */
OIFITS_API const oi2_flat_column *oi2_flat_column_info(int i);
/** The index of the column named `name`, -1 for none. */
OIFITS_API int oi2_flat_column_index(const char *name);

/** The flat table of a dataset.  Opaque; it points into the dataset,
 * which must outlive it and stay unchanged meanwhile. */
typedef struct oi2_flat oi2_flat;

/** The flat table of `pData`, or null on failure (MEMORY_ALLOCATION).
 * Notes (a table whose nights are in UT) go to `notes`.  Release it with
 * oi2_flat_free. */
OIFITS_API oi2_flat *oi2_flat_new(const oi2_dataset *pData, oi2_notes *notes,
                                  STATUS *pStatus);
/** Releases the flat table; null is ignored. */
OIFITS_API void oi2_flat_free(oi2_flat *flat);
/** Rows of the flat table. */
OIFITS_API size_t oi2_flat_rows(const oi2_flat *flat);

/**
 * Writes the values of column `column` for rows first .. first+count-1
 * to `out`, one value of the column's type (oi2_flat_type) every `stride`
 * bytes (0: packed), so that a caller may fill a column of its own array
 * or a field of an array of records.  Rows beyond the table or a column
 * out of range: BAD_OPTION, nothing written.
 */
OIFITS_API STATUS oi2_flat_fill(const oi2_flat *flat, int column, size_t first,
                                size_t count, void *out, size_t stride,
                                STATUS *pStatus);
/** The number of texts of a text column (codes 0 .. count-1). */
OIFITS_API int32_t oi2_flat_ntexts(const oi2_flat *flat, int column);
/** The text of code `code` of a text column; "" for a code out of range. */
OIFITS_API const char *oi2_flat_text(const oi2_flat *flat, int column,
                                     int32_t code);

/** How oi2_flat_write writes. */
typedef enum {
  OI2_FLAT_JSON = 0,  /**< One JSON object a row, one a line. */
  OI2_FLAT_CSV = 1,   /**< Comma-separated values, one row a line. */
  OI2_FLAT_HEADER = 2 /**< With OI2_FLAT_CSV: the column names first. */
} oi2_flat_format;

/**
 * Writes the flat table to `out` as `format` (OI2_FLAT_JSON, or
 * OI2_FLAT_CSV with or without OI2_FLAT_HEADER).  Numbers are the shortest
 * text that reads back as the same value (of a float for eff_wave and
 * eff_band); NaN and infinities as NaN, Infinity and -Infinity (JSON
 * strings "NaN" ...); an empty cell as nothing (CSV) or null (JSON); the
 * flag as true or false.  WRITE_ERROR when the stream fails.
 */
OIFITS_API STATUS oi2_flat_write(const oi2_flat *flat, FILE *out, int format,
                                 STATUS *pStatus);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_OIFITS2_FILTER_H */
