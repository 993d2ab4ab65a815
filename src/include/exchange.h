/**
 * @file exchange.h
 * In-memory records of the six OI-FITS (revision 1) tables and
 * the table-at-a-time reader, writer and release operations.
 *
 * Status convention: every operation that can fail takes a STATUS * last.
 * A nonzero status on entry makes it return at once, doing and printing
 * nothing; a failure leaves CFITSIO's status code there, and the final
 * status is also the result.  Besides CFITSIO's codes, END_OF_FILE (107)
 * from a read_next_* reader means "no further table of this kind", and
 * BAD_HDU_NUM (301) from a reader by name means "no table has that name".
 *
 * Ownership: a table record owns its row array and every per-channel array
 * of its rows; each is a separate malloc/calloc block released with free by
 * the free_oi_* operations.  The table record itself belongs to whoever made
 * it, and the free_oi_* operations never release it.  Per-channel arrays of
 * a measurement row have exactly the table's nwave entries.
 *
 * Failed reads: a reader that fails may leave arrays in the record.  A record
 * cleared to all-zero bytes before the read can always be passed to its
 * free_oi_* operation afterwards, whatever the outcome (a cleared record
 * holds null pointers, which free accepts).
 */
#ifndef OIFITS_EXCHANGE_H
#define OIFITS_EXCHANGE_H

#include <fitsio.h>

/** Marks the library's exported functions and data (default visibility
 * while the library is built; nothing for its users). */
#if defined(OIFITS_BUILDING) && defined(__GNUC__)
#define OIFITS_API __attribute__((visibility("default")))
#else
#define OIFITS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int STATUS;  /**< A CFITSIO status code, or 0. */
typedef char BOOL;   /**< One per-channel flag: 1 true, 0 false. */
typedef double DATA; /**< One per-channel measurement value. */

/** One row of OI_ARRAY: one telescope at one station. */
typedef struct {
  char tel_name[17]; /**< TEL_NAME. */
  char sta_name[17]; /**< STA_NAME. */
  int sta_index;     /**< STA_INDEX. */
  float diameter;    /**< DIAMETER (m). */
  double staxyz[3];  /**< STAXYZ (m). */
} element;

/** One OI_ARRAY table. */
typedef struct {
  int revision;             /**< OI_REVN. */
  char arrname[FLEN_VALUE]; /**< ARRNAME. */
  char frame[FLEN_VALUE];   /**< FRAME. */
  /** ARRAYX, ARRAYY, ARRAYZ (m). @{ */
  double arrayx, arrayy, arrayz;
  /** @} */
  int nelement;  /**< Rows. */
  element *elem; /**< nelement rows, owned. */
} oi_array;

/** One row of OI_TARGET. */
typedef struct {
  int target_id;   /**< TARGET_ID. */
  char target[17]; /**< TARGET. */
  /** RAEP0, DECEP0 (deg). @{ */
  double raep0, decep0;
  /** @} */
  float equinox; /**< EQUINOX (yr). */
  /** RA_ERR, DEC_ERR (deg). @{ */
  double ra_err, dec_err;
  /** @} */
  double sysvel;  /**< SYSVEL (m/s). */
  char veltyp[9]; /**< VELTYP. */
  char veldef[9]; /**< VELDEF. */
  /** PMRA, PMDEC, PMRA_ERR, PMDEC_ERR (deg/yr). @{ */
  double pmra, pmdec, pmra_err, pmdec_err;
  /** @} */
  /** PARALLAX, PARA_ERR (deg). @{ */
  float parallax, para_err;
  /** @} */
  char spectyp[17]; /**< SPECTYP. */
} target;

/** The OI_TARGET table. */
typedef struct {
  int revision; /**< OI_REVN. */
  int ntarget;  /**< Rows. */
  target *targ; /**< ntarget rows, owned. */
} oi_target;

/** One OI_WAVELENGTH table; each row is one spectral channel. */
typedef struct {
  int revision;             /**< OI_REVN. */
  char insname[FLEN_VALUE]; /**< INSNAME. */
  int nwave;                /**< Rows: the spectral channels. */
  float *eff_wave;          /**< EFF_WAVE: nwave entries, owned (m). */
  float *eff_band;          /**< EFF_BAND: nwave entries, owned (m). */
} oi_wavelength;

/** One row of OI_VIS; each DATA and BOOL array has the table's nwave
 * entries and is owned by the table. */
typedef struct {
  int target_id;   /**< TARGET_ID. */
  double time;     /**< TIME (s). */
  double mjd;      /**< MJD (day). */
  double int_time; /**< INT_TIME (s). */
  DATA *visamp;    /**< VISAMP. */
  DATA *visamperr; /**< VISAMPERR. */
  DATA *visphi;    /**< VISPHI (deg). */
  DATA *visphierr; /**< VISPHIERR (deg). */
  /** UCOORD, VCOORD (m). @{ */
  double ucoord, vcoord;
  /** @} */
  int sta_index[2]; /**< STA_INDEX. */
  BOOL *flag;       /**< FLAG. */
} oi_vis_record;

/** One OI_VIS table. */
typedef struct {
  int revision;              /**< OI_REVN. */
  char date_obs[FLEN_VALUE]; /**< DATE-OBS. */
  char arrname[FLEN_VALUE];  /**< ARRNAME; empty: the table has none. */
  char insname[FLEN_VALUE];  /**< INSNAME. */
  long numrec;               /**< Rows. */
  int nwave;                 /**< Channels: entries of each per-channel array. */
  oi_vis_record *record;     /**< numrec rows, owned. */
} oi_vis;

/** One row of OI_VIS2; each DATA and BOOL array has the table's nwave
 * entries and is owned by the table. */
typedef struct {
  int target_id;   /**< TARGET_ID. */
  double time;     /**< TIME (s). */
  double mjd;      /**< MJD (day). */
  double int_time; /**< INT_TIME (s). */
  DATA *vis2data;  /**< VIS2DATA. */
  DATA *vis2err;   /**< VIS2ERR. */
  /** UCOORD, VCOORD (m). @{ */
  double ucoord, vcoord;
  /** @} */
  int sta_index[2]; /**< STA_INDEX. */
  BOOL *flag;       /**< FLAG. */
} oi_vis2_record;

/** One OI_VIS2 table. */
typedef struct {
  int revision;              /**< OI_REVN. */
  char date_obs[FLEN_VALUE]; /**< DATE-OBS. */
  char arrname[FLEN_VALUE];  /**< ARRNAME; empty: the table has none. */
  char insname[FLEN_VALUE];  /**< INSNAME. */
  long numrec;               /**< Rows. */
  int nwave;                 /**< Channels: entries of each per-channel array. */
  oi_vis2_record *record;    /**< numrec rows, owned. */
} oi_vis2;

/** One row of OI_T3; each DATA and BOOL array has the table's nwave
 * entries and is owned by the table. */
typedef struct {
  int target_id;   /**< TARGET_ID. */
  double time;     /**< TIME (s). */
  double mjd;      /**< MJD (day). */
  double int_time; /**< INT_TIME (s). */
  DATA *t3amp;     /**< T3AMP. */
  DATA *t3amperr;  /**< T3AMPERR. */
  DATA *t3phi;     /**< T3PHI (deg). */
  DATA *t3phierr;  /**< T3PHIERR (deg). */
  /** U1COORD, V1COORD, U2COORD, V2COORD (m). @{ */
  double u1coord, v1coord, u2coord, v2coord;
  /** @} */
  int sta_index[3]; /**< STA_INDEX. */
  BOOL *flag;       /**< FLAG. */
} oi_t3_record;

/** One OI_T3 table. */
typedef struct {
  int revision;              /**< OI_REVN. */
  char date_obs[FLEN_VALUE]; /**< DATE-OBS. */
  char arrname[FLEN_VALUE];  /**< ARRNAME; empty: the table has none. */
  char insname[FLEN_VALUE];  /**< INSNAME. */
  long numrec;               /**< Rows. */
  int nwave;                 /**< Channels: entries of each per-channel array. */
  oi_t3_record *record;      /**< numrec rows, owned. */
} oi_t3;

/** While nonzero, failed operations print no "CFITSIO error in ..." report.
 * Revision warnings and lookup warnings are never silenced.  Starts at 0.
 * Every failing operation reads it: set it before starting threads that
 * call the library, never while one of them may be inside it.  Operations
 * on different tables and files may otherwise run in threads at once. */
OIFITS_API extern int oi_hush_errors;

/** @name Reading (read_fits)
 * The readers move fptr between extensions and leave it at the table read.
 * String cells wider than their field keep their first 16 (or 8) chars;
 * a cell whose first byte is NUL reads as "NULL".  A FLAG byte reads as 0
 * when it is 'F' or NUL, else 1.  OI_REVN must be an integer (BAD_INTKEY).
 * @{ */
/** Reads the file's OI_TARGET table into *pTargets. */
OIFITS_API STATUS read_oi_target(fitsfile *fptr, oi_target *pTargets,
                                 STATUS *pStatus);
/** Reads the OI_ARRAY table whose ARRNAME is arrname; BAD_HDU_NUM when
 * none has it. */
OIFITS_API STATUS read_oi_array(fitsfile *fptr, char *arrname,
                                oi_array *pArray, STATUS *pStatus);
/** Reads the next OI_ARRAY table after the current HDU; END_OF_FILE when
 * there is none. */
OIFITS_API STATUS read_next_oi_array(fitsfile *fptr, oi_array *pArray,
                                     STATUS *pStatus);
/** Reads the OI_WAVELENGTH table whose INSNAME is insname; BAD_HDU_NUM
 * when none has it. */
OIFITS_API STATUS read_oi_wavelength(fitsfile *fptr, char *insname,
                                     oi_wavelength *pWave, STATUS *pStatus);
/** Reads the next OI_WAVELENGTH table after the current HDU; END_OF_FILE
 * when there is none. */
OIFITS_API STATUS read_next_oi_wavelength(fitsfile *fptr,
                                          oi_wavelength *pWave,
                                          STATUS *pStatus);
/** Reads the next OI_VIS table after the current HDU; END_OF_FILE when
 * there is none. */
OIFITS_API STATUS read_next_oi_vis(fitsfile *fptr, oi_vis *pVis,
                                   STATUS *pStatus);
/** Reads the next OI_VIS2 table after the current HDU; END_OF_FILE when
 * there is none. */
OIFITS_API STATUS read_next_oi_vis2(fitsfile *fptr, oi_vis2 *pVis2,
                                    STATUS *pStatus);
/** Reads the next OI_T3 table after the current HDU; END_OF_FILE when
 * there is none. */
OIFITS_API STATUS read_next_oi_t3(fitsfile *fptr, oi_t3 *pT3,
                                  STATUS *pStatus);
/** @} */

/** @name Writing (write_fits)
 * Each writer appends one table after the last extension of fptr and
 * leaves it current; extver is the table's EXTVER.  Records are read only;
 * nothing is kept.
 * @{ */
/** Appends an OI_TARGET table. */
OIFITS_API STATUS write_oi_target(fitsfile *fptr, oi_target targets,
                                  STATUS *pStatus);
/** Appends an OI_ARRAY table. */
OIFITS_API STATUS write_oi_array(fitsfile *fptr, oi_array array, int extver,
                                 STATUS *pStatus);
/** Appends an OI_WAVELENGTH table. */
OIFITS_API STATUS write_oi_wavelength(fitsfile *fptr, oi_wavelength wave,
                                      int extver, STATUS *pStatus);
/** Appends an OI_VIS table. */
OIFITS_API STATUS write_oi_vis(fitsfile *fptr, oi_vis vis, int extver,
                               STATUS *pStatus);
/** Appends an OI_VIS2 table. */
OIFITS_API STATUS write_oi_vis2(fitsfile *fptr, oi_vis2 vis2, int extver,
                                STATUS *pStatus);
/** Appends an OI_T3 table. */
OIFITS_API STATUS write_oi_t3(fitsfile *fptr, oi_t3 t3, int extver,
                              STATUS *pStatus);
/** @} */

/** Column formats from templates: a template starting with '?' has the '?'
 * replaced by value in decimal ("?D" with 512 gives "512D"); others are
 * copied.  The value's decimal text may take at most 4 characters, so
 * channel counts 0 to 9999 (and -999 to -1) are accepted.  Returns a new
 * array of n new texts, released with free_tform(tform, n); returns null,
 * allocating nothing, when a value does not fit or memory runs out (the
 * measurement writers then fail with BAD_TFORM or MEMORY_ALLOCATION and
 * create no table). */
OIFITS_API char **make_tform(const char **templates, int n, int value);
/** Releases the n texts of a make_tform result and the array. */
OIFITS_API void free_tform(char **tform, int n);

/** @name Releasing (free_fits)
 * Give back every array the table owns, never the table record itself.
 * @{ */
/** Releases the rows of an OI_TARGET record. */
OIFITS_API void free_oi_target(oi_target *pTargets);
/** Releases the rows of an OI_ARRAY record. */
OIFITS_API void free_oi_array(oi_array *pArray);
/** Releases the channel arrays of an OI_WAVELENGTH record. */
OIFITS_API void free_oi_wavelength(oi_wavelength *pWave);
/** Releases the rows and per-channel arrays of an OI_VIS record. */
OIFITS_API void free_oi_vis(oi_vis *pVis);
/** Releases the rows and per-channel arrays of an OI_VIS2 record. */
OIFITS_API void free_oi_vis2(oi_vis2 *pVis2);
/** Releases the rows and per-channel arrays of an OI_T3 record. */
OIFITS_API void free_oi_t3(oi_t3 *pT3);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_EXCHANGE_H */
