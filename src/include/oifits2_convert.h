/**
 * @file oifits2_convert.h
 * Conversions in memory between the revision-1 dataset
 * (oifile.h) and the revision-2 model (oifits2.h), and between the
 * revisions of the tables inside the model.
 *
 * What a conversion cannot carry (or, upgrading, cannot fill) is never
 * dropped silently: each such item adds one line to the `lines` list the
 * caller passes (which may be null to ignore them), or counts in its
 * `dropped` where memory ran out (oi2_notes_add).  The caller releases the
 * lines with oi2_notes_clear (oifits2.h).
 *
 * Status convention as in oifits2.h: STATUS * last, return at once when it
 * is nonzero, CFITSIO's code (MEMORY_ALLOCATION, NUM_OVERFLOW) on failure;
 * these operations print nothing.
 */
#ifndef OIFITS_OIFITS2_CONVERT_H
#define OIFITS_OIFITS2_CONVERT_H

#include "oifile.h"
#include "oifits2.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Appends every table of the revision-1 dataset to *pData (cleared to
 * zero, or holding tables already), each at the revision its record holds,
 * field for field: OI_TARGET, then the OI_ARRAY, OI_WAVELENGTH, OI_VIS,
 * OI_VIS2 and OI_T3 tables in list order.  An OI_TARGET record that was
 * never filled (revision 0, no rows) adds no table.  Nothing is lost. */
OIFITS_API STATUS oi2_from_oi_fits(const oi_fits *pOi, oi2_dataset *pData,
                                   STATUS *pStatus);

/** Fills *pOi (an uninitialised or cleared record; release it with
 * free_oi_fits, also after a failure) with the six kinds of table of the
 * dataset, revisions as they are, indexed as read_oi_fits indexes them.
 * Lists what the revision-1 records cannot hold: OI_FLUX, OI_CORR and
 * OI_INSPOL tables, a second OI_TARGET table, revision-2 keywords and
 * columns present, primary-header keywords, kept cards, columns and
 * extensions, text cut to the fixed fields, I-format values outside
 * 16 bits, and mandatory items the dataset lacks (left zero or empty). */
OIFITS_API STATUS oi2_to_oi_fits(const oi2_dataset *pData, oi_fits *pOi,
                                 oi2_notes *lines, STATUS *pStatus);

/** Brings every table to `revision` inside the model.
 *
 * 2: OI_REVN 2 for the first six kinds (the newest revision of OI_FLUX,
 *    OI_CORR and OI_INSPOL, 1, for those), CONTENT = 'OIFITS2' in the
 *    primary header.  Fills, each with a line, the mandatory keywords that
 *    have no value (absent or empty) where the data determine one: DATE,
 *    the current time (UTC, 'YYYY-MM-DDThh:mm:ss'), which the write that
 *    follows makes the time of writing; DATE-OBS of the primary header, the
 *    time of the earliest MJD of the OI_VIS, OI_VIS2, OI_T3 and OI_FLUX
 *    tables, to the second (below it once rounded to the millisecond);
 *    DATE-OBS of each table, the UTC day of its first MJD (MJD_OBS for
 *    OI_INSPOL); OBJECT,
 *    the one TARGET name of the OI_TARGET tables, 'MULTI' for several;
 *    INSMODE and OBSERVER from the primary cards HIERARCH ESO INS MODE and
 *    HIERARCH ESO OBS OBSERVER.  A value present is never replaced.  Lists
 *    each item revision 2 requires that is still absent (ORIGIN, TELESCOP,
 *    FOV and FOVTYPE of OI_ARRAY, ARRNAME of OI_VIS, an OI_ARRAY table,
 *    ...): nothing else is filled, so the result may still break revision
 *    2 (oi2_check_dataset tells).
 *
 * 1: OI_REVN 1 for the first six kinds; removes, with a line each, the
 *    keywords and columns only revision 2 defines, and CONTENT.  OI_FLUX,
 *    OI_CORR and OI_INSPOL tables, which revision 1 does not define but
 *    revision-1 files carry as further extensions, stay as they are, with
 *    a line each.
 *
 * Another revision fails with BAD_OPTION (347), changing nothing. */
OIFITS_API STATUS oi2_set_revision(oi2_dataset *pData, int revision,
                                   oi2_notes *lines, STATUS *pStatus);

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_OIFITS2_CONVERT_H */
