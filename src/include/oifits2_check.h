/**
 * @file oifits2_check.h
 * Checking OI-FITS files of either revision against the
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
 * read is.  Nothing is printed.  No global state.  A dataset of many rows
 * (half a million cells or more) is checked on up to three threads besides
 * the calling one, started for the call and ended before it returns; the
 * findings and their order are those of a check on one thread.
 */
#ifndef OIFITS_OIFITS2_CHECK_H
#define OIFITS_OIFITS2_CHECK_H

#include <stddef.h>

#include "oifits2.h"

#ifdef __cplusplus
extern "C" {
#endif

/** How much a finding weighs. */
typedef enum {
  OI2_ERROR,   /**< The file breaks the standard. */
  OI2_WARNING, /**< Doubtful: probably wrong, or unusable by some readers. */
  OI2_INFO     /**< Worth knowing. */
} oi2_severity;

/** A rule: the identifier, its severity, the revisions of the standard it
 * comes from (bit r set: revision r) and what a finding of it means.  A
 * rule on a table is applied by the table's OI_REVN, one on the file by the
 * file's revision (2 when CONTENT is 'OIFITS2' or a table has OI_REVN 2). */
typedef struct {
  const char *id;        /**< The stable short identifier, "ref.arrname". */
  oi2_severity severity; /**< The severity of its findings. */
  unsigned revisions;    /**< Bit r set: revision r has the rule. */
  const char *message;   /**< What a finding of it means. */
} oi2_rule;

/** Bytes of a finding's message, its NUL included. */
#define OI2_MESSAGE_SIZE 160

/** One finding of a check. */
typedef struct {
  const char *rule;      /**< The rule's id (static). */
  oi2_severity severity; /**< The rule's. */
  int hdu;          /**< 1 = primary header, 0 = the file as a whole. */
  oi2_text extname; /**< "" for the primary header and the whole file. */
  oi2_text item;    /**< The keyword or column, or "". */
  long row;         /**< 1-based, 0 when the finding is not about one row. */
  oi2_text value;   /**< The value found, as text, or "". */
  char message[OI2_MESSAGE_SIZE]; /**< One line: the rule's, with details. */
} oi2_finding;

/** Findings in order of HDU (whole-file findings first), then as found.  A
 * rule that fails on many rows of one column gives its first rows and then
 * one finding (row 0) counting the rest. */
typedef struct {
  size_t count;       /**< Findings in `items`. */
  oi2_finding *items; /**< Malloc'd, owned. */
} oi2_findings;

/** Reads `filename` and checks it.  The findings record must be cleared to
 * zero first; on failure it holds nothing. */
OIFITS_API STATUS oi2_check_file(const char *filename, oi2_findings *pFindings,
                                 STATUS *pStatus);
/** Checks a dataset in memory: every rule but the stored formats'.  A table
 * built in memory (hdu 0) is reported at the HDU it takes when the dataset
 * is written: 2 for the first table, and so on. */
OIFITS_API STATUS oi2_check_dataset(const oi2_dataset *pData,
                                    oi2_findings *pFindings, STATUS *pStatus);
/** Releases the findings' items and clears the record. */
OIFITS_API void oi2_findings_free(oi2_findings *pFindings);
/** How many findings have this severity. */
OIFITS_API size_t oi2_findings_count(const oi2_findings *pFindings,
                                     oi2_severity severity);

/** The number of rules. */
OIFITS_API int oi2_check_nrules(void);
/** Rule i of the rules, in a fixed order; null past the end. */
OIFITS_API const oi2_rule *oi2_check_rule(int i);
/** The severity's name: "error", "warning", "info". */
OIFITS_API const char *oi2_severity_name(oi2_severity severity);

#ifdef __cplusplus
}
#endif

#endif /* OIFITS_OIFITS2_CHECK_H */
