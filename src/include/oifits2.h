/**
 * @file oifits2.h
 * The revision-2 data model: the nine tables of OIFITS 2
 * (Duvert, Young & Hummel 2017, A&A 597, A8) and the primary header's
 * keywords, held column by column, read from files of either revision and
 * written back with everything the model does not hold.
 *
 * Status convention (as in exchange.h): every operation that can fail takes
 * a STATUS * last, returns at once when it is nonzero on entry, and on
 * failure leaves CFITSIO's status code there (and a message on CFITSIO's
 * error stack); the final status is also the result.  These operations
 * print nothing: a caller reports with fits_report_error.  Besides
 * CFITSIO's codes, END_OF_FILE (107) from oi2_read_next means "no further
 * table of this kind".
 *
 * Ownership: a table owns every column block it points at and its kept
 * items; oi2_table_free releases all of it and the table itself.  A dataset
 * owns its tables, kept extensions and notes; oi2_dataset_free releases
 * them, never the oi2_dataset record itself.  A dataset record cleared to
 * all-zero bytes is empty and may be passed to oi2_dataset_free after any
 * read, whatever the outcome.  Lookups return pointers into the dataset.
 *
 * Storage: each column is one malloc'd block in native byte order, row
 * after row: numrec values, numrec x nwave for per-channel columns,
 * numrec x nwave x nwave for VISREFMAP, numrec x 2 or 3 for STA_INDEX of
 * OI_VIS/OI_VIS2/OI_T3, numrec x 3 for STAXYZ, and complex values of
 * OI_INSPOL as pairs of float (real, imaginary).  Integer columns (I and
 * J) hold int32_t, E columns float, D columns double, L columns one char
 * each (1 true, 0 false), text columns OI2_TEXT_SIZE bytes a cell.
 * Blocks of 2 MiB and more are aligned to 2 MiB, may hold up to an eighth
 * more than their values (to end on a whole 2 MiB page) and are marked for
 * transparent huge pages (madvise MADV_HUGEPAGE); they are still released
 * with free.
 *
 * Text: up to 70 characters and a NUL, trailing blanks removed; a cell
 * whose first byte is NUL is empty.  A longer text read from a file (a
 * cell of more than 70 characters, or a header value continued as a long
 * string) is read as its first 70, with a note; the table keeps it whole
 * and writes it back whole while the field or cell still holds those 70.
 * Header text must be printable ASCII: writing refuses other bytes
 * (BAD_KEYCHAR).
 *
 * Formats: a column read from a file is written back in the format the
 * file stored (TFORM, TSCAL, TZERO), its stored cells where the model
 * still holds what they read as (a D value of a float column, for one);
 * a value that does not fit the stored format gives the column the
 * standard's, an integer column J where a value does not fit I.
 *
 * Presence: every keyword and column field has `present`, set when the
 * file had it (or the caller added it).  A column that is not present has
 * no block.  Writing writes only what is present.
 *
 * No global state: different datasets may be used on different threads.
 */
#ifndef OIFITS_OIFITS2_H
#define OIFITS_OIFITS2_H

#include <stddef.h>
#include <stdint.h>

#include "exchange.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Bytes of an oi2_text: 70 characters and a NUL. */
#define OI2_TEXT_SIZE 71

/** A text field or cell: up to 70 characters, NUL-terminated. */
typedef char oi2_text[OI2_TEXT_SIZE];

/** The kinds of header the model holds, in the order of the standard. */
typedef enum {
  OI2_PRIMARY,    /**< The primary header. */
  OI2_TARGET,     /**< OI_TARGET. */
  OI2_ARRAY,      /**< OI_ARRAY. */
  OI2_WAVELENGTH, /**< OI_WAVELENGTH. */
  OI2_VIS,        /**< OI_VIS. */
  OI2_VIS2,       /**< OI_VIS2. */
  OI2_T3,         /**< OI_T3. */
  OI2_FLUX,       /**< OI_FLUX. */
  OI2_CORR,       /**< OI_CORR. */
  OI2_INSPOL,     /**< OI_INSPOL. */
  OI2_NKINDS      /**< The number of kinds. */
} oi2_kind;

/** A text keyword. */
typedef struct { int present; /**< The file had it. */ oi2_text value; /**< Its value. */ } oi2_text_key;
/** An integer keyword. */
typedef struct { int present; /**< The file had it. */ int value; /**< Its value. */ } oi2_int_key;
/** A real keyword. */
typedef struct { int present; /**< The file had it. */ double value; /**< Its value. */ } oi2_real_key;

/** Declares a column record of values of `type`: `unit` is the TUNIT read
 * (or, for a column added here, the standard's unit); "" writes no TUNIT. */
#define OI2_COLUMN(name, type)                                                 \
  typedef struct {                                                             \
    int present;    /**< The file had it (or the caller added it). */          \
    oi2_text unit;  /**< The TUNIT, "" for none. */                            \
    type *data;     /**< The column's block, owned; null when not present. */  \
  } name
/** A column of int32_t values (I or J). */
OI2_COLUMN(oi2_int_column, int32_t);
/** A column of float values (E). */
OI2_COLUMN(oi2_float_column, float);
/** A column of double values (D). */
OI2_COLUMN(oi2_double_column, double);
/** A column of logical values, one char each: 1 true, 0 false (L). */
OI2_COLUMN(oi2_bool_column, char);
/** A column of text cells (A). */
OI2_COLUMN(oi2_text_column, oi2_text);
/** A column of complex values as (re, im) pairs of float (C). */
OI2_COLUMN(oi2_complex_column, float);
#undef OI2_COLUMN

/** What the model does not hold of a table: header cards, columns, the
 * primary HDU's data.  Opaque; see the oi2_table_kept_* functions. */
typedef struct oi2_kept oi2_kept;

/** The head every table record starts with; a table pointer may be cast to
 * the record of its kind (oi2_vis * for OI2_VIS, ...). */
typedef struct {
  oi2_kind kind;   /**< The kind of table. */
  int revision;    /**< OI_REVN as read, or the revision of the layout used. */
  int has_revn;    /**< The file had OI_REVN. */
  int hdu;         /**< HDU number read from (1 = primary), 0 when built. */
  long numrec;     /**< Rows. */
  int nwave;       /**< Values per row of per-channel columns, else 0. */
  oi2_kept *kept;  /**< Owned; null when nothing is kept. */
} oi2_table;

/** The primary header's keywords. */
typedef struct {
  oi2_table head; /**< The common head (kind OI2_PRIMARY). */
  /** ORIGIN, DATE, DATE-OBS, CONTENT, TELESCOP, INSTRUME, OBSERVER, OBJECT,
   * INSMODE, REFERENC, PROG_ID, PROCSOFT, OBSTECH. @{ */
  oi2_text_key origin, date, date_obs, content, telescop, instrume, observer,
      object, insmode, referenc, prog_id, procsoft, obstech;
  /** @} */
} oi2_primary;

/** An OI_TARGET table; each column's name is its field's, upper-cased. */
typedef struct {
  oi2_table head;           /**< The common head. */
  oi2_int_column target_id; /**< TARGET_ID. */
  oi2_text_column target;   /**< TARGET. */
  /** RAEP0, DECEP0 (deg). @{ */
  oi2_double_column raep0, decep0;
  /** @} */
  oi2_float_column equinox; /**< EQUINOX (yr). */
  /** RA_ERR, DEC_ERR (deg). @{ */
  oi2_double_column ra_err, dec_err;
  /** @} */
  oi2_double_column sysvel; /**< SYSVEL (m/s). */
  /** VELTYP, VELDEF. @{ */
  oi2_text_column veltyp, veldef;
  /** @} */
  /** PMRA, PMDEC, PMRA_ERR, PMDEC_ERR (deg/yr). @{ */
  oi2_double_column pmra, pmdec, pmra_err, pmdec_err;
  /** @} */
  /** PARALLAX, PARA_ERR (deg). @{ */
  oi2_float_column parallax, para_err;
  /** @} */
  oi2_text_column spectyp;  /**< SPECTYP. */
  oi2_text_column category; /**< CATEGORY: optional, revision 2. */
} oi2_target;

/** An OI_ARRAY table. */
typedef struct {
  oi2_table head; /**< The common head. */
  /** ARRNAME, FRAME. @{ */
  oi2_text_key arrname, frame;
  /** @} */
  /** ARRAYX, ARRAYY, ARRAYZ (m). @{ */
  oi2_real_key arrayx, arrayy, arrayz;
  /** @} */
  /** TEL_NAME, STA_NAME. @{ */
  oi2_text_column tel_name, sta_name;
  /** @} */
  oi2_int_column sta_index;  /**< STA_INDEX. */
  oi2_float_column diameter; /**< DIAMETER (m). */
  oi2_double_column staxyz;  /**< STAXYZ (m, 3 a row). */
  oi2_double_column fov;     /**< FOV (arcsec): revision 2. */
  oi2_text_column fovtype;   /**< FOVTYPE: revision 2. */
} oi2_array;

/** An OI_WAVELENGTH table; numrec is the channel count. */
typedef struct {
  oi2_table head;       /**< The common head. */
  oi2_text_key insname; /**< INSNAME. */
  /** EFF_WAVE, EFF_BAND (m). @{ */
  oi2_float_column eff_wave, eff_band;
  /** @} */
} oi2_wavelength;

/** An OI_VIS table. */
typedef struct {
  oi2_table head; /**< The common head. */
  /** DATE-OBS, ARRNAME, INSNAME. @{ */
  oi2_text_key date_obs, arrname, insname;
  /** @} */
  /** CORRNAME, AMPTYP, PHITYP: optional, revision 2. @{ */
  oi2_text_key corrname, amptyp, phityp;
  /** @} */
  /** AMPORDER, PHIORDER: optional, revision 2. @{ */
  oi2_int_key amporder, phiorder;
  /** @} */
  oi2_int_column target_id; /**< TARGET_ID. */
  /** TIME (s), MJD (day), INT_TIME (s). @{ */
  oi2_double_column time, mjd, int_time;
  /** @} */
  /** VISAMP, VISAMPERR (nwave a row). @{ */
  oi2_double_column visamp, visamperr;
  /** @} */
  oi2_int_column corrindx_visamp; /**< CORRINDX_VISAMP. */
  /** VISPHI, VISPHIERR (deg, nwave a row). @{ */
  oi2_double_column visphi, visphierr;
  /** @} */
  oi2_int_column corrindx_visphi; /**< CORRINDX_VISPHI. */
  oi2_bool_column visrefmap;      /**< VISREFMAP (nwave x nwave a row). */
  /** RVIS, RVISERR. @{ */
  oi2_double_column rvis, rviserr;
  /** @} */
  oi2_int_column corrindx_rvis; /**< CORRINDX_RVIS. */
  /** IVIS, IVISERR. @{ */
  oi2_double_column ivis, iviserr;
  /** @} */
  oi2_int_column corrindx_ivis; /**< CORRINDX_IVIS. */
  /** UCOORD, VCOORD (m). @{ */
  oi2_double_column ucoord, vcoord;
  /** @} */
  oi2_int_column sta_index; /**< STA_INDEX (2 a row). */
  oi2_bool_column flag;     /**< FLAG (nwave a row). */
} oi2_vis;

/** An OI_VIS2 table. */
typedef struct {
  oi2_table head; /**< The common head. */
  /** DATE-OBS, ARRNAME, INSNAME. @{ */
  oi2_text_key date_obs, arrname, insname;
  /** @} */
  oi2_text_key corrname;    /**< CORRNAME: optional, revision 2. */
  oi2_int_column target_id; /**< TARGET_ID. */
  /** TIME (s), MJD (day), INT_TIME (s). @{ */
  oi2_double_column time, mjd, int_time;
  /** @} */
  /** VIS2DATA, VIS2ERR (nwave a row). @{ */
  oi2_double_column vis2data, vis2err;
  /** @} */
  oi2_int_column corrindx_vis2data; /**< CORRINDX_VIS2DATA. */
  /** UCOORD, VCOORD (m). @{ */
  oi2_double_column ucoord, vcoord;
  /** @} */
  oi2_int_column sta_index; /**< STA_INDEX (2 a row). */
  oi2_bool_column flag;     /**< FLAG (nwave a row). */
} oi2_vis2;

/** An OI_T3 table. */
typedef struct {
  oi2_table head; /**< The common head. */
  /** DATE-OBS, ARRNAME, INSNAME. @{ */
  oi2_text_key date_obs, arrname, insname;
  /** @} */
  oi2_text_key corrname;    /**< CORRNAME: optional, revision 2. */
  oi2_int_column target_id; /**< TARGET_ID. */
  /** TIME (s), MJD (day), INT_TIME (s). @{ */
  oi2_double_column time, mjd, int_time;
  /** @} */
  /** T3AMP, T3AMPERR (nwave a row). @{ */
  oi2_double_column t3amp, t3amperr;
  /** @} */
  oi2_int_column corrindx_t3amp; /**< CORRINDX_T3AMP. */
  /** T3PHI, T3PHIERR (deg, nwave a row). @{ */
  oi2_double_column t3phi, t3phierr;
  /** @} */
  oi2_int_column corrindx_t3phi; /**< CORRINDX_T3PHI. */
  /** U1COORD, V1COORD, U2COORD, V2COORD (m). @{ */
  oi2_double_column u1coord, v1coord, u2coord, v2coord;
  /** @} */
  oi2_int_column sta_index; /**< STA_INDEX (3 a row). */
  oi2_bool_column flag;     /**< FLAG (nwave a row). */
} oi2_t3;

/** An OI_FLUX table (revision 2). */
typedef struct {
  oi2_table head; /**< The common head. */
  /** DATE-OBS, INSNAME, ARRNAME, CORRNAME. @{ */
  oi2_text_key date_obs, insname, arrname, corrname;
  /** @} */
  oi2_real_key fov; /**< FOV (arcsec). */
  /** FOVTYPE, CALSTAT. @{ */
  oi2_text_key fovtype, calstat;
  /** @} */
  oi2_int_column target_id; /**< TARGET_ID. */
  /** MJD (day), INT_TIME (s). @{ */
  oi2_double_column mjd, int_time;
  /** @} */
  /** FLUXDATA, FLUXERR (nwave a row; FLUXDATA read from FLUX too). @{ */
  oi2_double_column fluxdata, fluxerr;
  /** @} */
  oi2_int_column corrindx_fluxdata; /**< CORRINDX_FLUXDATA. */
  oi2_int_column sta_index;         /**< STA_INDEX. */
  oi2_bool_column flag;             /**< FLAG (nwave a row). */
} oi2_flux;

/** An OI_CORR table (revision 2). */
typedef struct {
  oi2_table head;        /**< The common head. */
  oi2_text_key corrname; /**< CORRNAME. */
  oi2_int_key ndata;     /**< NDATA. */
  /** IINDX, JINDX. @{ */
  oi2_int_column iindx, jindx;
  /** @} */
  oi2_double_column corr; /**< CORR. */
} oi2_corr;

/** An OI_INSPOL table (revision 2). */
typedef struct {
  oi2_table head;        /**< The common head. */
  oi2_text_key date_obs; /**< DATE-OBS. */
  oi2_int_key npol;      /**< NPOL. */
  /** ARRNAME, ORIENT, MODEL. @{ */
  oi2_text_key arrname, orient, model;
  /** @} */
  oi2_int_column target_id; /**< TARGET_ID. */
  oi2_text_column insname;  /**< INSNAME. */
  /** MJD_OBS, MJD_END. @{ */
  oi2_double_column mjd_obs, mjd_end;
  /** @} */
  /** JXX, JYY, JXY, JYX (nwave complex values a row). @{ */
  oi2_complex_column jxx, jyy, jxy, jyx;
  /** @} */
  oi2_int_column sta_index; /**< STA_INDEX. */
} oi2_inspol;

/** An extension kept whole because it is not an OI-FITS table.  Opaque. */
typedef struct oi2_other oi2_other;

/** A list of lines of text: a reader's notes, a conversion's lines. */
typedef struct {
  size_t count; /**< Lines. */
  char **text;  /**< Each a malloc'd line, owned. */
  size_t dropped; /**< Lines oi2_notes_add could not keep: no memory. */
} oi2_notes;

/**
 * Appends a copy of `text` to the list, which owns it.  Never fails: when
 * memory runs out the line is dropped whole and `dropped` counts it, the
 * lines already listed staying as they are.  A null list or text does
 * nothing.  Every list the library fills (a dataset's notes, the lines of
 * a conversion) is filled so.
 */
OIFITS_API void oi2_notes_add(oi2_notes *notes, const char *text);

/**
 * Releases the lines of a list and leaves it empty (`dropped` 0 too).
 */
OIFITS_API void oi2_notes_clear(oi2_notes *notes);

/** A whole file in the revision-2 model. */
typedef struct {
  oi2_primary primary; /**< The primary header. */
  size_t ntables;      /**< Tables in `tables`. */
  oi2_table **tables;  /**< OI-FITS tables in file order, owned. */
  size_t nothers;      /**< Extensions in `others`. */
  oi2_other **others;  /**< Kept extensions in file order, owned. */
  oi2_notes notes;     /**< What the reader accepted. */
  int partial;         /**< A read left tables or columns out: not writable. */
} oi2_dataset;

/** @name Reading
 * Either revision, tables in any order.  A failed read leaves what it read
 * in the dataset, which oi2_dataset_free releases.
 * @{ */
/** Reads the whole file into *pData (a record cleared to zero). */
OIFITS_API STATUS oi2_read(const char *filename, oi2_dataset *pData,
                           STATUS *pStatus);

/**
 * Reads a dataset from the `size` bytes of a whole FITS file at `buffer`,
 * as oi2_read reads that file: the same checks, dataset, notes and status.
 * The bytes are not kept (nor changed): the dataset owns what it holds, as
 * after oi2_read, and is released with oi2_dataset_free, also after a
 * failure.  The bytes are a FITS file as it is, not compressed.  A null
 * buffer fails with NULL_INPUT_PTR; bytes that are not whole 2880-byte
 * blocks, or an HDU whose data run past them, fail with READ_ERROR (as
 * such a file fails on disk); other bytes that are not a whole FITS file
 * fail as that file does.  Status convention above.
 */
OIFITS_API STATUS oi2_read_memory(const void *buffer, size_t size,
                                  oi2_dataset *pData, STATUS *pStatus);

/** How oi2_read_with reads; all-zero asks for what oi2_read does.
 * Options out of range: BAD_OPTION. */
typedef struct {
  /** 0 or 1 reads on the calling thread alone; N (at most 64) also
   * decodes rows on N threads started for this read and ended before it
   * returns.  Where CFITSIO reads the file straight from disk (a plain file,
   * not compressed, filtered or in memory), those threads read their rows'
   * bytes themselves, through a second descriptor opened on the same name;
   * otherwise the calling thread reads them through CFITSIO.  The dataset,
   * status, messages and notes are those of a read on one thread, but for a
   * file changed during the read (READ_ERROR). */
  int threads;
  /** 0 reads every table; else only the tables of kind k where bit
   * (1u << k) is set, and no extension other than those (the primary
   * header is always read; its bit alone asks for no table). */
  unsigned kinds;
  /** Null reads every column; else a null-terminated list of the column
   * names to read (the standard's name for a model column, the file's for
   * another); the others are not present and have no block.  A read that
   * leaves anything out (here or by `kinds`) sets the dataset's `partial`
   * and notes it; oi2_write and oi2_write_table refuse such a dataset or
   * its tables (BAD_OPTION), since the file would lose what was never
   * read. */
  const char *const *columns;
} oi2_read_options;
/** Reads the file into *pData as `options` ask (null: as oi2_read). */
OIFITS_API STATUS oi2_read_with(const char *filename, oi2_dataset *pData,
                                const oi2_read_options *options,
                                STATUS *pStatus);
/** Reads the OI-FITS table of kind `kind` at the current HDU of fptr into a
 * new table (*pTable, freed with oi2_table_free; null on failure).  Notes
 * go to `notes` when it is not null. */
OIFITS_API STATUS oi2_read_table(fitsfile *fptr, oi2_kind kind,
                                 oi2_table **pTable, oi2_notes *notes,
                                 STATUS *pStatus);
/** Moves fptr to the next table of `kind` after the current HDU and reads
 * it as oi2_read_table does; END_OF_FILE when there is none. */
OIFITS_API STATUS oi2_read_next(fitsfile *fptr, oi2_kind kind,
                                oi2_table **pTable, oi2_notes *notes,
                                STATUS *pStatus);
/** @} */

/** @name Writing
 * @{ */
/** Writes the dataset to `filename`.  A file name starting with '!'
 * replaces an existing file; without it an existing file is an error.  A
 * plain file is written beside its final name and renamed into place only
 * once the whole write succeeded; a failed write leaves any existing file
 * untouched.  Other names ("mem://") are written directly. */
OIFITS_API STATUS oi2_write(const char *filename, const oi2_dataset *pData,
                            STATUS *pStatus);
/**
 * Writes the dataset, as oi2_write would write a file, into a new buffer:
 * on success *pBuffer is a malloc'd block the caller owns and releases with
 * free, holding the file's *pSize bytes, the same bytes oi2_write writes.
 * On failure (BAD_OPTION for a partial dataset, MEMORY_ALLOCATION, or the
 * writer's refusals) *pBuffer is null and *pSize 0; no file is made
 * either way.  Status convention above.
 */
OIFITS_API STATUS oi2_write_memory(const oi2_dataset *pData, void **pBuffer,
                                   size_t *pSize, STATUS *pStatus);
/** Appends a table after the last HDU of fptr. */
OIFITS_API STATUS oi2_write_table(fitsfile *fptr, const oi2_table *table,
                                  STATUS *pStatus);
/** @} */

/** @name Building
 * @{ */
/** A new table of `kind` at `revision` (1 or 2 for the first six kinds, 1
 * for the others) with numrec rows and nwave channels: every column that
 * revision requires is present, zero-filled and has the standard's unit;
 * every keyword that revision requires is present and empty.  Null, with
 * MEMORY_ALLOCATION or BAD_DIMEN, when it cannot be made.  Release it with
 * oi2_table_free, or hand it to a dataset with oi2_dataset_add. */
OIFITS_API oi2_table *oi2_table_new(oi2_kind kind, int revision, long numrec,
                                    int nwave, STATUS *pStatus);
/** Makes the column (or keyword) named `name` present, allocating a
 * zero-filled block for a column; BAD_COL_NUM for a name the kind lacks. */
OIFITS_API STATUS oi2_table_add(oi2_table *table, const char *name,
                                STATUS *pStatus);
/** Releases the table, its blocks and kept items; null is ignored. */
OIFITS_API void oi2_table_free(oi2_table *table);
/** Appends a table to the dataset, which takes it over (also on failure). */
OIFITS_API STATUS oi2_dataset_add(oi2_dataset *pData, oi2_table *table,
                                  STATUS *pStatus);
/** Releases the dataset's tables, kept extensions and notes, never the
 * record itself, and leaves it empty. */
OIFITS_API void oi2_dataset_free(oi2_dataset *pData);
/**
 * Fills `dst` with a deep copy of `src`: every table with its column
 * blocks (allocated as the reader allocates them), its kept cards, columns,
 * header items and stored formats and cells, the kept extensions, the
 * notes and `partial`.  The copy owns all of it and shares nothing with
 * `src`: changing or writing one never changes the other, and the copy is
 * written to the same bytes.  What `dst` held before is not released (pass
 * a record cleared to zero).  On failure (MEMORY_ALLOCATION; BAD_OPTION
 * when src and dst are the same record) `dst` is left empty, all-zero.
 * Release the copy with oi2_dataset_free.  Status convention above.
 */
OIFITS_API STATUS oi2_dataset_copy(const oi2_dataset *src, oi2_dataset *dst,
                                   STATUS *pStatus);
/** @} */

/** @name Looking up
 * Pointers into the dataset; null on a miss.
 * @{ */
/** How many tables of `kind` the dataset has. */
OIFITS_API size_t oi2_count(const oi2_dataset *pData, oi2_kind kind);
/** The table of `kind` numbered i (from 0) in file order. */
OIFITS_API oi2_table *oi2_nth(const oi2_dataset *pData, oi2_kind kind,
                              size_t i);
/** The OI_TARGET table with a row of this TARGET_ID; that row's index goes
 * to *row when row is not null. */
OIFITS_API oi2_target *oi2_lookup_target(const oi2_dataset *pData,
                                         int target_id, long *row);
/** The OI_ARRAY table whose ARRNAME is arrname. */
OIFITS_API oi2_array *oi2_lookup_array(const oi2_dataset *pData,
                                       const char *arrname);
/** The OI_WAVELENGTH table whose INSNAME is insname. */
OIFITS_API oi2_wavelength *oi2_lookup_wavelength(const oi2_dataset *pData,
                                                 const char *insname);
/** The OI_CORR table whose CORRNAME is corrname. */
OIFITS_API oi2_corr *oi2_lookup_corr(const oi2_dataset *pData,
                                     const char *corrname);
/** @} */

/** @name The layouts, for generic code (dumps, conversions)
 * @{ */
/** The type of a keyword's or column's values. */
typedef enum {
  OI2_INT,     /**< int32_t (I or J in the standard). */
  OI2_FLOAT,   /**< float (E). */
  OI2_DOUBLE,  /**< double (D). */
  OI2_BOOL,    /**< char 0/1 (L). */
  OI2_STRING,  /**< oi2_text (A). */
  OI2_COMPLEX  /**< Two floats (C). */
} oi2_type;

/** How many values a column has in a row. */
typedef enum {
  OI2_SCALAR,      /**< One value a row. */
  OI2_FIXED,       /**< `count` values a row (STAXYZ, STA_INDEX of 2 or 3). */
  OI2_PER_CHANNEL, /**< nwave values a row. */
  OI2_MATRIX       /**< nwave x nwave values a row. */
} oi2_shape;

/** One keyword or column of a kind's layout. */
typedef struct {
  const char *name;  /**< The FITS name, "DATE-OBS", "FLUXDATA". */
  const char *tform; /**< The standard's format: "16A", "D", "?D" (per channel). */
  const char *unit;  /**< The standard's unit, "" for none. */
  oi2_type type;     /**< The values' type. */
  oi2_shape shape;   /**< Values a row; keywords: OI2_SCALAR. */
  int count;         /**< Values a row for OI2_FIXED, else 1. */
  unsigned revisions; /**< Bit r set: revision r defines it. */
  unsigned required;  /**< Bit r set: revision r requires it. */
} oi2_item;

/** The number of keywords of a kind (after OI_REVN). */
OIFITS_API int oi2_nkeywords(oi2_kind kind);
/** Keyword i (below oi2_nkeywords) of a kind, in the standard's order; a
 * pointer into the library's constant layouts. */
OIFITS_API const oi2_item *oi2_keyword(oi2_kind kind, int i);
/** The number of columns of a kind. */
OIFITS_API int oi2_ncolumns(oi2_kind kind);
/** Column i (below oi2_ncolumns) of a kind, in the standard's order; a
 * pointer into the library's constant layouts. */
OIFITS_API const oi2_item *oi2_column(oi2_kind kind, int i);
/** The EXTNAME of a kind; "" for OI2_PRIMARY. */
OIFITS_API const char *oi2_extname(oi2_kind kind);
/** The field of keyword i of a table: an oi2_*_key of the item's type. */
OIFITS_API void *oi2_keyword_field(oi2_table *table, int i);
/** The field of column i of a table: an oi2_*_column of the item's type. */
OIFITS_API void *oi2_column_field(oi2_table *table, int i);
/** Values a row of column i of the table (nwave for per-channel columns). */
OIFITS_API long oi2_column_values(const oi2_table *table, int i);
/** @} */

/** @name Kept items
 * What a table keeps besides the model: header cards (each 80 characters,
 * in file order) and columns (names as the file spells them), both as a
 * written copy gives them back: bytes FITS does not allow in a header
 * blanked, keyword names upper-cased, trailing blanks dropped.  Indexes
 * run from 0 to below the count.
 * @{ */
/** The number of header cards the table keeps. */
OIFITS_API size_t oi2_table_kept_cards(const oi2_table *table);
/** Kept card i of the table; owned by the table. */
OIFITS_API const char *oi2_table_kept_card(const oi2_table *table, size_t i);
/** The number of columns the table keeps besides the model's. */
OIFITS_API size_t oi2_table_kept_columns(const oi2_table *table);
/** The name of kept column i of the table; owned by the table. */
OIFITS_API const char *oi2_table_kept_column(const oi2_table *table,
                                             size_t i);
/** The HDU number a kept extension was read from. */
OIFITS_API int oi2_other_hdu(const oi2_other *other);
/** The EXTNAME of a kept extension, or "". */
OIFITS_API const char *oi2_other_extname(const oi2_other *other);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_OIFITS2_H */
