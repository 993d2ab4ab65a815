/**
 * @file oifits2_index.h
 * An index of many OI-FITS files in a database: for each file its size,
 * modification time, SHA-256, revision, primary keywords and the checker's
 * counts (or why it could not be read), and for each of its granules (one
 * target, one night, one INSNAME of one file) where and when it was
 * observed, at which wavelengths and baselines, and how many points of
 * each observable it holds.
 *
 * A database is named by a file name (SQLite, made when absent) or by a
 * `postgresql://` URI (PostgreSQL through libpq; the tables live in the
 * schema `oifits`, made when absent).  The schema carries a version; a
 * database of another version is refused.
 *
 * Indexing is incremental: a file whose size and modification time are
 * unchanged is not read again, a changed one is indexed again, a file gone
 * from the folders indexed is dropped.  Each file's granules are written
 * in one transaction, so a run that is stopped leaves a database a later
 * run completes, and runs at once on one database leave it consistent.
 *
 * Times (MJD) and wavelengths are doubles.  Nothing is printed: failures
 * come back as a message, a PostgreSQL password never in it.  No global
 * state: different runs may go on different threads.
 */
#ifndef OIFITS_OIFITS2_INDEX_H
#define OIFITS_OIFITS2_INDEX_H

#include <stddef.h>

#include "oifits2.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The version of the index's schema this library reads and writes. */
#define OI2_INDEX_SCHEMA_VERSION 1

/** Bytes of a failure's message, its NUL included. */
#define OI2_INDEX_MESSAGE_SIZE 512

/** The type of a column of the index. */
typedef enum {
  OI2_INDEX_TEXT,    /**< A `char *` field, null for none (SQL NULL). */
  OI2_INDEX_INTEGER, /**< A `long long` field. */
  OI2_INDEX_REAL     /**< A `double` field (NaN for SQL NULL). */
} oi2_index_type;

/**
 * One granule as a query gives it, with its file's fields: the columns of
 * the index, each described by oi2_index_column (name, type, offset).
 * Text fields are owned by the oi2_granules that holds the record.
 */
typedef struct {
  /** The file: its absolute path, SHA-256 (hex), the primary header's
   * ORIGIN, INSTRUME, TELESCOP, OBSERVER and PROG_ID. @{ */
  char *path, *sha256, *origin, *instrume, *telescop, *observer, *prog_id;
  /** @} */
  /** The file's size (bytes), modification time (ns since 1970),
   * revision (1 or 2), and the checker's error and warning counts. @{ */
  long long size, mtime_ns, revision, errors, warnings;
  /** @} */
  /** The target's name as written and as compared (upper case, without
   * blanks and underscores), its CATEGORY (null when not given), the
   * INSNAME and ARRNAME, the stations used (names joined by ','). @{ */
  char *target, *target_norm, *category, *insname, *arrname, *stations;
  /** @} */
  /** RAEP0 and DECEP0 of the target (degrees). @{ */
  double ra, dec;
  /** @} */
  /** The local night (local noon to local noon, named by the MJD of the
   * local date it began on; UT where the array's longitude is unknown). */
  long long night;
  /** The first and last MJD, and the summed INT_TIME (s) of the distinct
   * times. @{ */
  double mjd_min, mjd_max, int_time;
  /** @} */
  /** The wavelength range (m), channels, and median resolving power
   * (EFF_WAVE / EFF_BAND; NaN when no band is positive). @{ */
  double wave_min, wave_max;
  long long nchannels;
  double resolution;
  /** @} */
  /** The range of projected baseline lengths (m; NaN without baselines). @{ */
  double baseline_min, baseline_max;
  /** @} */
  /** Points (rows x channels) of OI_VIS, OI_VIS2, OI_T3 and OI_FLUX, and
   * of those the unflagged. @{ */
  long long nvis, nvis_ok, nvis2, nvis2_ok, nt3, nt3_ok, nflux, nflux_ok;
  /** @} */
  /** 1 when its tables refer to an OI_CORR of the file, when an OI_INSPOL
   * of the file covers its target and INSNAME. @{ */
  long long has_corr, has_inspol;
  /** @} */
} oi2_granule;

/** Granules a query found. */
typedef struct {
  size_t count;        /**< Records in `items`. */
  oi2_granule *items;  /**< Malloc'd, owned with their text. */
} oi2_granules;

/** One column of the index's granules as a query gives them. */
typedef struct {
  const char *name;    /**< The column's name, as in the database. */
  oi2_index_type type; /**< Its type. */
  size_t offset;       /**< Offset of its field in oi2_granule. */
  const char *doc;     /**< What it holds, with its unit. */
} oi2_index_column;

/** The number of columns of oi2_granule. */
OIFITS_API int oi2_index_ncolumns(void);
/** Column i (below oi2_index_ncolumns), the file's columns first, as
 * queries print them; null past the end. */
OIFITS_API const oi2_index_column *oi2_index_column_at(int i);

/** Called on the calling thread of oi2_index_paths after each file. */
typedef void (*oi2_index_progress)(void *context, size_t done, size_t total);

/** How an indexing run goes; all-zero asks for every core and no
 * progress calls. */
typedef struct {
  int threads;                 /**< Files read at once; 0: one per core. */
  oi2_index_progress progress; /**< Null for none. */
  void *context;               /**< Handed to `progress`. */
} oi2_index_options;

/** What an indexing run did. */
typedef struct {
  size_t found;      /**< Files found under the paths. */
  size_t indexed;    /**< Files read and written, readable or not. */
  size_t skipped;    /**< Files unchanged since they were indexed. */
  size_t dropped;    /**< Files indexed before and gone now. */
  size_t unreadable; /**< Files that could not be read. */
  size_t granules;   /**< Granules written. */
  /** One line for each file that could not be read, "PATH: why". */
  oi2_notes errors;
} oi2_index_report;

/**
 * Indexes the files and folders (searched recursively for `*.fits`,
 * `*.oifits` and `*.fits.gz`; a file named is taken whatever its name)
 * into the database `db`.  Paths are file names, taken as they are (never
 * as CFITSIO's syntax).  Returns 0 when the run went through, whether or
 * not every file could be read (those are listed in report->errors and
 * recorded with their error); -1 when the database or a path failed, with
 * the reason in `message` (OI2_INDEX_MESSAGE_SIZE bytes; may be null).
 * The report (cleared to zero first) is filled either way; release its
 * errors with oi2_notes_clear.
 */
OIFITS_API int oi2_index_paths(const char *db, const char *const *paths,
                               size_t npaths, const oi2_index_options *options,
                               oi2_index_report *report, char *message);

/** What a query asks for; all-zero (and null texts) matches every granule.
 * A range matches a granule whose range overlaps it; give -INFINITY or
 * INFINITY for an open end. */
typedef struct {
  const char *target;   /**< Compared normalised; null for any. */
  int near;             /**< Nonzero: within `radius` of (ra, dec). */
  /** A cone, all in degrees: exact (great-circle) distance. @{ */
  double ra, dec, radius;
  /** @} */
  int wavelength;       /**< Nonzero: the wavelength range overlaps. */
  /** Wavelengths (m). @{ */
  double wave_min, wave_max;
  /** @} */
  int mjd;              /**< Nonzero: the MJD range overlaps. */
  /** MJDs (days). @{ */
  double mjd_min, mjd_max;
  /** @} */
  int has_night;        /**< Nonzero: the granule's night is `night`. */
  long long night;      /**< The night's MJD (see oi2_granule). */
  const char *insname;  /**< INSNAME as written; null for any. */
  int baseline;         /**< Nonzero: the baseline range overlaps. */
  /** Baseline lengths (m). @{ */
  double baseline_min, baseline_max;
  /** @} */
  const char *category; /**< CATEGORY ("CAL", "SCI"); null for any. */
} oi2_index_query;

/**
 * The granules of `db` that match the query, ordered by path, night,
 * target and INSNAME, into *found (cleared to zero first; release with
 * oi2_granules_free).  Returns 0, or -1 with the reason in `message`
 * (OI2_INDEX_MESSAGE_SIZE bytes; may be null), *found then empty.  The
 * database is not made when absent.
 */
OIFITS_API int oi2_index_find(const char *db, const oi2_index_query *query,
                              oi2_granules *found, char *message);

/** Releases the granules and their text, and clears the record. */
OIFITS_API void oi2_granules_free(oi2_granules *found);

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_OIFITS2_INDEX_H */
