/*
 * oifits2_check.h - checking OI-FITS files of either revision against the
 * OIFITS standard (Pauls et al. 2005, PASP 117, 1255 for revision 1;
 * Duvert, Young & Hummel 2017, A&A 597, A8 for revision 2), over the
 * revision-2 model of oifits2.h.
 *
 * A check gives a list of findings, each naming its rule (a stable short
 * identifier such as "ref.arrname"), a severity, where it applies (HDU,
 * EXTNAME, keyword or column, row) and the value found.
 *
 * Two entries: oi2_check_file reads a file and checks it, including what
 * only the file holds (each column's stored TFORM); oi2_check_dataset
 * checks a dataset in memory, such as one built before it is written,
 * with every rule but those on stored formats.  Taking a file name for the
 * first keeps the stored column descriptions out of the API: the model
 * holds the values, the file holds how they were stored.
 *
 * Status convention as in oifits2.h: STATUS * last, return at once when it
 * is nonzero on entry, CFITSIO's status (and its error stack) on failure.
 * A file that breaks the standard is not a failure: a file that cannot be
 * read is.  Nothing is printed.  No global state.
 */
#ifndef OIFITS_OIFITS2_CHECK_H
#define OIFITS_OIFITS2_CHECK_H

#include <stddef.h>

#include "oifits2.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  OI2_ERROR,   /* the file breaks the standard */
  OI2_WARNING, /* doubtful: probably wrong, or unusable by some readers */
  OI2_INFO     /* worth knowing */
} oi2_severity;

/* A rule: the identifier, its severity, the revisions of the standard it
 * comes from (bit r set: revision r) and what a finding of it means.  A
 * rule on a table is applied by the table's OI_REVN, one on the file by the
 * file's revision (2 when CONTENT is 'OIFITS2' or a table has OI_REVN 2). */
typedef struct {
  const char *id;
  oi2_severity severity;
  unsigned revisions;
  const char *message;
} oi2_rule;

#define OI2_MESSAGE_SIZE 160

typedef struct {
  const char *rule;      /* the rule's id (static) */
  oi2_severity severity; /* the rule's */
  int hdu;      /* 1 = primary header, 0 = the file as a whole */
  oi2_text extname; /* "" for the primary header and the whole file */
  oi2_text item;    /* the keyword or column, or "" */
  long row;         /* 1-based, 0 when the finding is not about one row */
  oi2_text value;   /* the value found, as text, or "" */
  char message[OI2_MESSAGE_SIZE]; /* one line: the rule's, with details */
} oi2_finding;

/* Findings in order of HDU (whole-file findings first), then as found.  A
 * rule that fails on many rows of one column gives its first rows and then
 * one finding (row 0) counting the rest. */
typedef struct {
  size_t count;
  oi2_finding *items; /* malloc'd, owned */
} oi2_findings;

/* Reads `filename` and checks it.  The findings record must be cleared to
 * zero first; on failure it holds nothing. */
OIFITS_API STATUS oi2_check_file(const char *filename, oi2_findings *pFindings,
                                 STATUS *pStatus);
/* Checks a dataset in memory: every rule but the stored formats'.  A table
 * built in memory (hdu 0) is reported at the HDU it takes when the dataset
 * is written: 2 for the first table, and so on. */
OIFITS_API STATUS oi2_check_dataset(const oi2_dataset *pData,
                                    oi2_findings *pFindings, STATUS *pStatus);
/* Releases the findings' items and clears the record. */
OIFITS_API void oi2_findings_free(oi2_findings *pFindings);
/* How many findings have this severity. */
OIFITS_API size_t oi2_findings_count(const oi2_findings *pFindings,
                                     oi2_severity severity);

/* The rules, in a fixed order; null past the end. */
OIFITS_API int oi2_check_nrules(void);
OIFITS_API const oi2_rule *oi2_check_rule(int i);
/* "error", "warning", "info". */
OIFITS_API const char *oi2_severity_name(oi2_severity severity);

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_OIFITS2_CHECK_H */
