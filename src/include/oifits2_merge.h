/**
 * @file oifits2_merge.h
 * Merging datasets of the revision-2 model (oifits2.h) into one, with
 * every reference between tables kept true: targets, arrays, stations,
 * instruments and correlations are joined where they are the same and
 * renamed where they clash, and every table that refers to them is
 * remapped through a lookup, each value once.
 *
 * The result's revision is the highest of the inputs'; an input of a lower
 * revision is brought up first as oi2_set_revision (oifits2_convert.h)
 * brings a dataset up, its lines returned as notes.
 *
 * Targets are the same when their names agree after normalisation (case,
 * blanks and underscores do not count) and their positions (RAEP0,
 * DECEP0) lie within the separation, measured on the great circle; two
 * positions that are the same values, NaN included, are the same.  The
 * result has one OI_TARGET table whose TARGET_IDs run 1..N in the order
 * the targets are first seen.  A name whose position lies beyond the
 * separation from the target of that name fails the merge (BAD_OPTION)
 * unless `rename` is set, which names the later target NAME_2 (the
 * smallest free suffix).
 *
 * OI_WAVELENGTH tables of one INSNAME are one when their channel counts
 * agree and every EFF_WAVE and EFF_BAND agrees within 1e-3 of the
 * narrowest band of the two; otherwise the later is renamed INSNAME_2
 * (the smallest suffix no input uses).  OI_ARRAY tables of one ARRNAME,
 * FRAME and centres within 10 m are one array holding the union of their
 * stations (one STA_NAME within 1 cm is one station; a station of a new
 * name that takes an index in use gets the next free one); a station of
 * that name elsewhere renames the later array.  OI_CORR tables are never
 * joined; a CORRNAME in use is renamed.  Every ARRNAME, INSNAME,
 * CORRNAME, TARGET_ID and STA_INDEX of the data tables, OI_FLUX and
 * OI_INSPOL follows; a TARGET_ID or STA_INDEX that names nothing in its
 * input is given a number that names nothing in the result (noted), never
 * one of another target or station.  Each data table stays a table of its own, with
 * everything it keeps (cards, kept columns, stored forms); other
 * extensions are carried; an EXTVER already taken for an EXTNAME is given
 * the next free one, and a read table or kept extension without EXTVER
 * whose EXTNAME another has is given the smallest free one.
 *
 * The primary header is the first input's, with each keyword revision 2
 * requires that differs between the inputs set to 'MULTI' (DATE to the
 * time of the merge, DATE-OBS to the earliest of the inputs'), and with
 * HISTORY cards naming each input (its file name and the SHA-256 of its
 * bytes where known) and each join or rename.  Each of those decisions is
 * also one line of the notes.
 *
 * Status convention as in oifits2.h: STATUS * last, return at once when it
 * is nonzero on entry, CFITSIO's code on failure (BAD_OPTION for a
 * refused merge: no input, a partial input, options out of range, a
 * target that clashes; MEMORY_ALLOCATION), with a message on CFITSIO's error stack.  The inputs
 * are never changed.  Nothing is printed.  No global state.
 */
#ifndef OIFITS_OIFITS2_MERGE_H
#define OIFITS_OIFITS2_MERGE_H

#include <stddef.h>

#include "oifits2.h"

#ifdef __cplusplus
extern "C" {
#endif

/** How oi2_merge merges; start from OI2_MERGE_OPTIONS_INIT, so that fields
 * added later keep their defaults. */
typedef struct {
  /** Targets of one name whose positions lie within this many arcseconds
   * are one target; finite and not negative. */
  double separation_arcsec;
  /** Nonzero: a target of a name in use that lies beyond the separation
   * is renamed NAME_2 (NAME_3, ...) instead of failing the merge. */
  int rename;
} oi2_merge_options;

/** The default options: a separation of 1 arcsec, no renaming. */
#define OI2_MERGE_OPTIONS_INIT {1.0, 0}

/** One dataset to merge and where it came from. */
typedef struct {
  const oi2_dataset *dataset; /**< The dataset, read whole (not partial). */
  const char *name;   /**< Its file name for the HISTORY cards, or null. */
  const char *sha256; /**< The SHA-256 of its file's bytes (64 hex digits), or null. */
} oi2_merge_input;

/**
 * Merges the `n` inputs (at least one) into `out`, a record cleared to
 * zero (what it held is not released), as the file comment describes; the
 * options may be null (OI2_MERGE_OPTIONS_INIT).  Each decision and each
 * line of bringing an input up to the result's revision is added to
 * `notes` when it is not null.  On failure `out` is left empty, all-zero.
 * Release the result with oi2_dataset_free.  Status convention above.
 */
OIFITS_API STATUS oi2_merge(const oi2_merge_input *inputs, size_t n,
                            const oi2_merge_options *options, oi2_dataset *out,
                            oi2_notes *notes, STATUS *pStatus);

/**
 * Reads each of the `n` files whole, as oi2_read reads them, and merges
 * them as oi2_merge does, each named in HISTORY with the SHA-256 of its
 * bytes where it is a plain disk file (the files are hashed on up to 8
 * threads started for the call and ended before it returns, while the
 * calling thread reads them; a file that changes meanwhile fails the merge
 * with READ_ERROR).  A file that cannot be read fails the merge with the
 * reader's status; `out` is then left empty.  Status convention above.
 */
OIFITS_API STATUS oi2_merge_files(const char *const *filenames, size_t n,
                                  const oi2_merge_options *options,
                                  oi2_dataset *out, oi2_notes *notes,
                                  STATUS *pStatus);

/**
 * Reads the file whole as oi2_read does, from its bytes read once, and
 * writes the SHA-256 of those bytes to `sha256` as 64 lower-case hex
 * digits and a NUL.  A failed read leaves what it read in *pData (release
 * it with oi2_dataset_free) and `sha256` empty.  Status convention above.
 */
OIFITS_API STATUS oi2_read_digest(const char *filename, oi2_dataset *pData,
                                  char sha256[65], STATUS *pStatus);

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_OIFITS2_MERGE_H */
