/*
 * exchange.h - in-memory records of the six OI-FITS (revision 1) tables and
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

#if defined(OIFITS_BUILDING) && defined(__GNUC__)
#define OIFITS_API __attribute__((visibility("default")))
#else
#define OIFITS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int STATUS;  /* a CFITSIO status code, or 0 */
typedef char BOOL;   /* one per-channel flag: 1 true, 0 false */
typedef double DATA; /* one per-channel measurement value */

/* One row of OI_ARRAY: one telescope at one station. */
typedef struct {
  char tel_name[17];
  char sta_name[17];
  int sta_index;
  float diameter;  /* m */
  double staxyz[3]; /* m */
} element;

/* One OI_ARRAY table. */
typedef struct {
  int revision;
  char arrname[FLEN_VALUE];
  char frame[FLEN_VALUE];
  double arrayx, arrayy, arrayz; /* m */
  int nelement;
  element *elem; /* nelement rows, owned */
} oi_array;

/* One row of OI_TARGET. */
typedef struct {
  int target_id;
  char target[17];
  double raep0, decep0; /* deg */
  float equinox;        /* yr */
  double ra_err, dec_err; /* deg */
  double sysvel;          /* m/s */
  char veltyp[9];
  char veldef[9];
  double pmra, pmdec, pmra_err, pmdec_err; /* deg/yr */
  float parallax, para_err;                /* deg */
  char spectyp[17];
} target;

/* The OI_TARGET table. */
typedef struct {
  int revision;
  int ntarget;
  target *targ; /* ntarget rows, owned */
} oi_target;

/* One OI_WAVELENGTH table; each row is one spectral channel. */
typedef struct {
  int revision;
  char insname[FLEN_VALUE];
  int nwave;
  float *eff_wave; /* nwave entries, owned; m */
  float *eff_band; /* nwave entries, owned; m */
} oi_wavelength;

/* One row of OI_VIS. */
typedef struct {
  int target_id;
  double time;     /* s */
  double mjd;      /* day */
  double int_time; /* s */
  DATA *visamp;
  DATA *visamperr;
  DATA *visphi;    /* deg */
  DATA *visphierr; /* deg */
  double ucoord, vcoord; /* m */
  int sta_index[2];
  BOOL *flag;
} oi_vis_record;

/* One OI_VIS table. */
typedef struct {
  int revision;
  char date_obs[FLEN_VALUE];
  char arrname[FLEN_VALUE]; /* empty: the table has no ARRNAME */
  char insname[FLEN_VALUE];
  long numrec;
  int nwave;
  oi_vis_record *record; /* numrec rows, owned */
} oi_vis;

/* One row of OI_VIS2. */
typedef struct {
  int target_id;
  double time;
  double mjd;
  double int_time;
  DATA *vis2data;
  DATA *vis2err;
  double ucoord, vcoord;
  int sta_index[2];
  BOOL *flag;
} oi_vis2_record;

/* One OI_VIS2 table. */
typedef struct {
  int revision;
  char date_obs[FLEN_VALUE];
  char arrname[FLEN_VALUE];
  char insname[FLEN_VALUE];
  long numrec;
  int nwave;
  oi_vis2_record *record;
} oi_vis2;

/* One row of OI_T3. */
typedef struct {
  int target_id;
  double time;
  double mjd;
  double int_time;
  DATA *t3amp;
  DATA *t3amperr;
  DATA *t3phi;    /* deg */
  DATA *t3phierr; /* deg */
  double u1coord, v1coord, u2coord, v2coord; /* m */
  int sta_index[3];
  BOOL *flag;
} oi_t3_record;

/* One OI_T3 table. */
typedef struct {
  int revision;
  char date_obs[FLEN_VALUE];
  char arrname[FLEN_VALUE];
  char insname[FLEN_VALUE];
  long numrec;
  int nwave;
  oi_t3_record *record;
} oi_t3;

/* While nonzero, failed operations print no "CFITSIO error in ..." report.
 * Revision warnings and lookup warnings are never silenced.  Starts at 0.
 * Every failing operation reads it: set it before starting threads that
 * call the library, never while one of them may be inside it.  Operations
 * on different tables and files may otherwise run in threads at once. */
OIFITS_API extern int oi_hush_errors;

/* --- Reading (read_fits) ------------------------------------------------
 * The readers move fptr between extensions and leave it at the table read.
 * String cells wider than their field keep their first 16 (or 8) chars;
 * a cell whose first byte is NUL reads as "NULL".  A FLAG byte reads as 0
 * when it is 'F' or NUL, else 1.  OI_REVN must be an integer (BAD_INTKEY). */
OIFITS_API STATUS read_oi_target(fitsfile *fptr, oi_target *pTargets,
                                 STATUS *pStatus);
OIFITS_API STATUS read_oi_array(fitsfile *fptr, char *arrname,
                                oi_array *pArray, STATUS *pStatus);
OIFITS_API STATUS read_next_oi_array(fitsfile *fptr, oi_array *pArray,
                                     STATUS *pStatus);
OIFITS_API STATUS read_oi_wavelength(fitsfile *fptr, char *insname,
                                     oi_wavelength *pWave, STATUS *pStatus);
OIFITS_API STATUS read_next_oi_wavelength(fitsfile *fptr,
                                          oi_wavelength *pWave,
                                          STATUS *pStatus);
OIFITS_API STATUS read_next_oi_vis(fitsfile *fptr, oi_vis *pVis,
                                   STATUS *pStatus);
OIFITS_API STATUS read_next_oi_vis2(fitsfile *fptr, oi_vis2 *pVis2,
                                    STATUS *pStatus);
OIFITS_API STATUS read_next_oi_t3(fitsfile *fptr, oi_t3 *pT3,
                                  STATUS *pStatus);

/* --- Writing (write_fits) -----------------------------------------------
 * Each writer appends one table after the last extension of fptr and
 * leaves it current.  Records are read only; nothing is kept. */
OIFITS_API STATUS write_oi_target(fitsfile *fptr, oi_target targets,
                                  STATUS *pStatus);
OIFITS_API STATUS write_oi_array(fitsfile *fptr, oi_array array, int extver,
                                 STATUS *pStatus);
OIFITS_API STATUS write_oi_wavelength(fitsfile *fptr, oi_wavelength wave,
                                      int extver, STATUS *pStatus);
OIFITS_API STATUS write_oi_vis(fitsfile *fptr, oi_vis vis, int extver,
                               STATUS *pStatus);
OIFITS_API STATUS write_oi_vis2(fitsfile *fptr, oi_vis2 vis2, int extver,
                                STATUS *pStatus);
OIFITS_API STATUS write_oi_t3(fitsfile *fptr, oi_t3 t3, int extver,
                              STATUS *pStatus);

/* Column formats from templates: a template starting with '?' has the '?'
 * replaced by value in decimal ("?D" with 512 gives "512D"); others are
 * copied.  The value's decimal text may take at most 4 characters, so
 * channel counts 0 to 9999 (and -999 to -1) are accepted.  Returns a new
 * array of n new texts, released with free_tform(tform, n); returns null,
 * allocating nothing, when a value does not fit or memory runs out (the
 * measurement writers then fail with BAD_TFORM or MEMORY_ALLOCATION and
 * create no table). */
OIFITS_API char **make_tform(const char **templates, int n, int value);
OIFITS_API void free_tform(char **tform, int n);

/* --- Releasing (free_fits) ----------------------------------------------
 * Give back every array the table owns, never the table record itself. */
OIFITS_API void free_oi_target(oi_target *pTargets);
OIFITS_API void free_oi_array(oi_array *pArray);
OIFITS_API void free_oi_wavelength(oi_wavelength *pWave);
OIFITS_API void free_oi_vis(oi_vis *pVis);
OIFITS_API void free_oi_vis2(oi_vis2 *pVis2);
OIFITS_API void free_oi_t3(oi_t3 *pT3);

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_EXCHANGE_H */
