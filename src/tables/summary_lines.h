// The lines of the dataset summary, stated once for both models: each model
// describes its tables in the neutral form below, and one formatter writes
// the headings and every table's line or lines from it.
#ifndef OIFITS_SUMMARY_LINES_H
#define OIFITS_SUMMARY_LINES_H

#include <string>
#include <vector>

#include "oifits2.h"

namespace oifits {

// What the summary shows of one table.  Texts are never null: a keyword the
// table lacks is "".
struct SummaryTable {
  oi2_kind kind;
  const char *insname = "", *arrname = "", *date_obs = "", *calstat = "",
             *corrname = "";
  long rows = 0;     // records; elements of OI_ARRAY, channels of OI_WAVELENGTH
  int wavebands = 0; // channels a record of the other kinds
  int size = 0;      // NDATA of OI_CORR, NPOL of OI_INSPOL
  const float *eff_wave = nullptr; // OI_WAVELENGTH: `rows` values, or null
};

// One kind's heading and tables.  The heading shows `count`, which the
// revision-1 dataset keeps apart from its lists.
struct SummarySection {
  oi2_kind kind;
  long long count;
  std::vector<SummaryTable> tables;
};

// "OIFITS data:\n", then each section's heading and tables in order.
std::string format_summary(const std::vector<SummarySection> &sections);

} // namespace oifits

#endif // OIFITS_SUMMARY_LINES_H
