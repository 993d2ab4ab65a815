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

/** @name Filtering
 * @{ */

/** Values from `min` to `max`, both included. */
typedef struct {
  double min; /**< The least value kept. */
  double max; /**< The greatest value kept. */
} oi2_range;

/** A range of the values of a column, named as in the layouts ("MJD",
 * "VIS2ERR", "UCOORD"). */
typedef struct {
  const char *column; /**< The column's name. */
  double min;         /**< The least value kept. */
  double max;         /**< The greatest value kept. */
} oi2_column_range;

/**
 * What oi2_filter keeps.  Each criterion is a list (a pointer and a count;
 * none when the count is 0) and holds when any of its entries does; all
 * criteria given hold together.  Start from OI2_FILTER_OPTIONS_INIT, so
 * that fields added later are zero, and set the criteria wanted.
 *
 * Row criteria remove the rows of OI_VIS, OI_VIS2, OI_T3 and OI_FLUX (and
 * of OI_INSPOL for target, insname, arrname and station) where they fail:
 * target (TARGET of the row's TARGET_ID; names compared without case,
 * blanks or underscores), insname and arrname (of the table, of OI_INSPOL
 * its row), night (the row's local night, as the flat table names it),
 * mjd, station (a STA_NAME or TEL_NAME among the row's stations) and
 * baseline (the length of the row's baseline in metres; of OI_T3, every
 * one of its three).  A criterion a table has nothing for (the baseline of
 * OI_FLUX) does not remove its rows.
 *
 * The channel criterion, wavelength (EFF_WAVE in metres), cuts each
 * OI_WAVELENGTH and every channel of the tables on its INSNAME.
 *
 * Value criteria set FLAG of the cells where they fail and never change a
 * value: snr (|value| / error of VIS2DATA, VISAMP, T3AMP and FLUXDATA at
 * least *snr; an error that is zero, negative or NaN fails) and range
 * (the column's value within the range; a per-row column flags the whole
 * row; a NaN fails).
 *
 * With `exclude`, each criterion given is turned round: it names what is
 * removed (or flagged), and what is kept is what no criterion names.
 */
typedef struct {
  const char *const *target;  /**< TARGET names. */
  size_t ntarget;             /**< Entries in `target`. */
  const char *const *insname; /**< INSNAME values. */
  size_t ninsname;            /**< Entries in `insname`. */
  const char *const *arrname; /**< ARRNAME values. */
  size_t narrname;            /**< Entries in `arrname`. */
  const long *night;          /**< Local nights (MJD of their local date). */
  size_t nnight;              /**< Entries in `night`. */
  const oi2_range *mjd;       /**< MJD ranges (day). */
  size_t nmjd;                /**< Entries in `mjd`. */
  const oi2_range *wavelength; /**< EFF_WAVE ranges (m). */
  size_t nwavelength;          /**< Entries in `wavelength`. */
  const char *const *station;  /**< STA_NAME or TEL_NAME values. */
  size_t nstation;             /**< Entries in `station`. */
  const oi2_range *baseline;   /**< Baseline length ranges (m). */
  size_t nbaseline;            /**< Entries in `baseline`. */
  const double *snr;           /**< The least signal-to-noise ratio; null for none. */
  const oi2_column_range *range; /**< Ranges of columns' values. */
  size_t nrange;                 /**< Entries in `range`. */
  int exclude;      /**< Nonzero: every criterion names what is removed. */
  int drop_flagged; /**< Nonzero: rows, and channels of an INSNAME, left
                         wholly flagged are removed too. */
} oi2_filter_options;

#ifdef __cplusplus
/** Options that keep everything: no criterion. */
#define OI2_FILTER_OPTIONS_INIT {}
#else
/** Options that keep everything: no criterion. */
#define OI2_FILTER_OPTIONS_INIT {0}
#endif

/**
 * Fills `out` (a record cleared to zero) with what `in` keeps under
 * `options`; `in` is not changed.  Kept tables keep everything the model
 * holds of them: their cards, kept columns (cut too where they have one
 * value per channel, with a note) and stored formats.  Removed: the rows
 * and channels the criteria remove, tables left without rows or channels,
 * and the OI_ARRAY, OI_WAVELENGTH and OI_CORR tables and OI_TARGET rows
 * that no table refers to any more.  OI_CORR is rebuilt where elements it
 * correlates were removed: the elements left numbered in their old order,
 * a pair kept when both its elements are, NDATA their count, and every
 * CORRINDX_* referring to it renumbered.  VISREFMAP is cut on both axes,
 * the OI_INSPOL matrices with the channels of their INSNAME.  One HISTORY
 * card in the primary header states the filter; `notes` lists everything
 * removed.  Fails with BAD_OPTION for a range of a column no measurement
 * table defines (or one of text or of several values a row) and when `out`
 * is `in`, with MEMORY_ALLOCATION when memory runs out; `out` is then left
 * empty.  Release it with oi2_dataset_free.
 */
OIFITS_API STATUS oi2_filter(const oi2_dataset *in, const oi2_filter_options *options,
                             oi2_dataset *out, oi2_notes *notes, STATUS *pStatus);
/** @} */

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
/** Where oi2_flat_fill_records writes one column in each record. */
typedef struct {
  int column;        /**< The column (below oi2_flat_ncolumns). */
  size_t offset;     /**< Bytes from the start of the record. */
  size_t width;      /**< A text column: the bytes of its field; else unused. */
  const void *texts; /**< A text column: `width` bytes for each of its codes
                          (oi2_flat_ntexts of them, code 0 first), copied as
                          they are, so that the caller chooses the text's
                          encoding and padding; else unused. */
  int64_t none;      /**< An integer column: the value of an empty cell
                          (OI2_FLAT_NONE keeps the table's own); else unused. */
} oi2_flat_field;

/**
 * Writes rows first .. first+count-1 of the flat table as records of
 * `stride` bytes from `out`, each of the `nfields` fields where and as
 * `fields` says; the bytes of a record that no field covers are zero.
 * The same values as oi2_flat_fill, written record after record (one
 * pass over the memory, what a row's channels share worked out once).
 * Rows beyond the table, a column out of range, a field past the record
 * or a text field without texts: BAD_OPTION, nothing written.
 */
OIFITS_API STATUS oi2_flat_fill_records(const oi2_flat *flat, const oi2_flat_field *fields,
                                        size_t nfields, size_t first, size_t count,
                                        void *out, size_t stride, STATUS *pStatus);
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
