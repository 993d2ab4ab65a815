/**
 * @file oifits2_summary.h
 * The summary text of a revision-2 dataset: the
 * revision-1 summary's lines (format_oi_fits_summary) for the tables
 * revision 1 has, then the OI_FLUX, OI_CORR and OI_INSPOL tables.
 */
#ifndef OIFITS_OIFITS2_SUMMARY_H
#define OIFITS_OIFITS2_SUMMARY_H

#include "oifits2.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The summary text of the dataset: a new text, which the caller releases with free; null when memory runs
 * out.  Keeps no state: datasets may be summarised on several threads. */
OIFITS_API char *oi2_format_summary(const oi2_dataset *pData);

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_OIFITS2_SUMMARY_H */
