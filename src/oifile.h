/*
 * oifile.h - a whole OI-FITS file in memory: the dataset record, its
 * lookups, whole-file reading and writing, the summary text, and the deep
 * copies of the six table records.
 *
 * Ownership: a dataset owns its target table's array and every table record
 * in its five lists (each a malloc'd record owning its arrays); its two
 * indexes own nothing.  Release a dataset with free_oi_fits, which never
 * releases the oi_fits record itself.
 *
 * Releasing after a failed read: read_oi_fits may fail before or after it
 * opened the file.  A record cleared to all-zero bytes before the call
 * (for example "oi_fits oi = {0};" or calloc) can always be passed to
 * free_oi_fits afterwards, whether the read succeeded or failed: the read
 * sets only fields it can release and leaves the rest as they were.
 * Do not call init_oi_fits before read_oi_fits: the read makes new indexes
 * and does not give back the ones init_oi_fits made.
 *
 * Threads: operations on different datasets and different files may run
 * in several threads at once, with a CFITSIO built reentrant (its
 * fits_is_reentrant() gives 1, as Debian's does).  A dataset that no
 * thread changes may also be written out, looked up, copied and
 * summarised with dup_oi_fits_summary by several threads at once.
 * format_oi_fits_summary and print_oi_fits_summary share one module-wide
 * string (pGStr): call them from one thread at a time.  Change
 * oi_hush_errors only while no other thread is in the library.  CFITSIO
 * keeps one message stack for the process, so the reports of two failures
 * at once may mix their messages.
 */
#ifndef OIFITS_OIFILE_H
#define OIFITS_OIFILE_H

#include <glib.h>

#include "exchange.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int numArray;
  int numWavelength;
  int numVis;
  int numVis2;
  int numT3;
  oi_target targets;
  GList *arrayList;      /* of oi_array *, file order */
  GList *wavelengthList; /* of oi_wavelength * */
  GList *visList;        /* of oi_vis * */
  GList *vis2List;       /* of oi_vis2 * */
  GList *t3List;         /* of oi_t3 * */
  GHashTable *arrayHash;      /* ARRNAME -> oi_array *, owns nothing */
  GHashTable *wavelengthHash; /* INSNAME -> oi_wavelength *, owns nothing */
} oi_fits;

/* The summary text last built by format_oi_fits_summary; owned here. */
OIFITS_API extern GString *pGStr;

OIFITS_API void init_oi_fits(oi_fits *pOi);
OIFITS_API void free_oi_fits(oi_fits *pOi);

/* Lookups return pointers into the dataset, or null on a miss. */
OIFITS_API oi_array *oi_fits_lookup_array(const oi_fits *pOi,
                                          const char *arrname);
OIFITS_API oi_wavelength *oi_fits_lookup_wavelength(const oi_fits *pOi,
                                                    const char *insname);
OIFITS_API element *oi_fits_lookup_element(const oi_fits *pOi,
                                           const char *arrname,
                                           int staIndex);
OIFITS_API target *oi_fits_lookup_target(const oi_fits *pOi, int targetId);

/* Whole-file operations; file names follow CFITSIO's syntax.
 * write_oi_fits writes a plain disk file into a private folder beside it
 * and renames it into place only once it is whole and on disk, so a failed
 * write leaves no file and an existing one ("!name") as it was. */
OIFITS_API STATUS read_oi_fits(const char *filename, oi_fits *pOi,
                               STATUS *pStatus);
OIFITS_API STATUS write_oi_fits(const char *filename, oi_fits oi,
                                STATUS *pStatus);

/* The returned text belongs to the library and is valid until the next
 * call of either summary operation.  Not for threads: see above. */
OIFITS_API const char *format_oi_fits_summary(const oi_fits *pOi);
OIFITS_API void print_oi_fits_summary(const oi_fits *pOi);
/* The same text in a new malloc'd string that the caller owns and releases
 * with free; null when memory runs out.  Keeps no state, so threads may
 * call it at once. */
OIFITS_API char *dup_oi_fits_summary(const oi_fits *pOi);

/* Deep copies in new malloc'd records; release with free_oi_* then free.
 * Return null, allocating nothing, when memory runs out. */
OIFITS_API oi_target *dup_oi_target(const oi_target *pInTab);
OIFITS_API oi_array *dup_oi_array(const oi_array *pInTab);
OIFITS_API oi_wavelength *dup_oi_wavelength(const oi_wavelength *pInTab);
OIFITS_API oi_vis *dup_oi_vis(const oi_vis *pInTab);
OIFITS_API oi_vis2 *dup_oi_vis2(const oi_vis2 *pInTab);
OIFITS_API oi_t3 *dup_oi_t3(const oi_t3 *pInTab);

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_OIFILE_H */
