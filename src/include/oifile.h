/**
 * @file oifile.h
 * A whole OI-FITS file in memory: the dataset record, its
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

/** A whole revision-1 file in memory: its tables in lists, in file order,
 * and two indexes by name. */
typedef struct {
  int numArray;      /**< OI_ARRAY tables in arrayList. */
  int numWavelength; /**< OI_WAVELENGTH tables in wavelengthList. */
  int numVis;        /**< OI_VIS tables in visList. */
  int numVis2;       /**< OI_VIS2 tables in vis2List. */
  int numT3;         /**< OI_T3 tables in t3List. */
  oi_target targets; /**< The OI_TARGET table. */
  GList *arrayList;      /**< Of oi_array *, file order, owned. */
  GList *wavelengthList; /**< Of oi_wavelength *, owned. */
  GList *visList;        /**< Of oi_vis *, owned. */
  GList *vis2List;       /**< Of oi_vis2 *, owned. */
  GList *t3List;         /**< Of oi_t3 *, owned. */
  GHashTable *arrayHash;      /**< ARRNAME -> oi_array *, owns nothing. */
  GHashTable *wavelengthHash; /**< INSNAME -> oi_wavelength *, owns nothing. */
} oi_fits;

/** The summary text last built by format_oi_fits_summary; owned here. */
OIFITS_API extern GString *pGStr;

/** Makes an empty dataset (no tables, new empty indexes), for a dataset
 * built in memory; not before read_oi_fits (see the file's notes). */
OIFITS_API void init_oi_fits(oi_fits *pOi);
/** Releases every table and index of the dataset, never the record. */
OIFITS_API void free_oi_fits(oi_fits *pOi);

/** @name Lookups
 * Lookups return pointers into the dataset, or null on a miss.
 * @{ */
/** The OI_ARRAY table whose ARRNAME is arrname. */
OIFITS_API oi_array *oi_fits_lookup_array(const oi_fits *pOi,
                                          const char *arrname);
/** The OI_WAVELENGTH table whose INSNAME is insname. */
OIFITS_API oi_wavelength *oi_fits_lookup_wavelength(const oi_fits *pOi,
                                                    const char *insname);
/** The row of OI_ARRAY arrname whose STA_INDEX is staIndex. */
OIFITS_API element *oi_fits_lookup_element(const oi_fits *pOi,
                                           const char *arrname,
                                           int staIndex);
/** The OI_TARGET row whose TARGET_ID is targetId. */
OIFITS_API target *oi_fits_lookup_target(const oi_fits *pOi, int targetId);
/** @} */

/** @name Whole-file operations
 * File names follow CFITSIO's syntax.
 * @{ */
/** Reads every table of the file into *pOi (see the file's notes on
 * releasing after a failed read). */
OIFITS_API STATUS read_oi_fits(const char *filename, oi_fits *pOi,
                               STATUS *pStatus);
/** Writes the dataset to filename.  A plain disk file is written into a
 * private folder beside it and renamed into place only once it is whole and
 * on disk, so a failed write leaves no file and an existing one ("!name")
 * as it was. */
OIFITS_API STATUS write_oi_fits(const char *filename, oi_fits oi,
                                STATUS *pStatus);
/** @} */

/** The summary text of the dataset.  The returned text belongs to the
 * library (pGStr) and is valid until the next call of either summary
 * operation.  Not for threads: see the file's notes. */
OIFITS_API const char *format_oi_fits_summary(const oi_fits *pOi);
/** Prints the summary text to standard output; as format_oi_fits_summary,
 * not for threads. */
OIFITS_API void print_oi_fits_summary(const oi_fits *pOi);
/** The same text in a new malloc'd string that the caller owns and releases
 * with free; null when memory runs out.  Keeps no state, so threads may
 * call it at once. */
OIFITS_API char *dup_oi_fits_summary(const oi_fits *pOi);

/** @name Deep copies
 * Deep copies in new malloc'd records; release with free_oi_* then free.
 * Return null, allocating nothing, when memory runs out.
 * @{ */
/** A deep copy of an OI_TARGET record. */
OIFITS_API oi_target *dup_oi_target(const oi_target *pInTab);
/** A deep copy of an OI_ARRAY record. */
OIFITS_API oi_array *dup_oi_array(const oi_array *pInTab);
/** A deep copy of an OI_WAVELENGTH record. */
OIFITS_API oi_wavelength *dup_oi_wavelength(const oi_wavelength *pInTab);
/** A deep copy of an OI_VIS record. */
OIFITS_API oi_vis *dup_oi_vis(const oi_vis *pInTab);
/** A deep copy of an OI_VIS2 record. */
OIFITS_API oi_vis2 *dup_oi_vis2(const oi_vis2 *pInTab);
/** A deep copy of an OI_T3 record. */
OIFITS_API oi_t3 *dup_oi_t3(const oi_t3 *pInTab);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_OIFILE_H */
