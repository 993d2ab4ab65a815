// The dataset summary: a short text listing a dataset's tables.
#include <cstdio>
#include <cstring>
#include <string>

#include "oifile.h"
#include "summary_lines.h"

GString *pGStr = nullptr;

namespace {

using oifits::SummarySection;
using oifits::SummaryTable;

SummaryTable describe(const oi_array &a) {
  SummaryTable t{OI2_ARRAY};
  t.arrname = a.arrname;
  t.rows = a.nelement;
  return t;
}

SummaryTable describe(const oi_wavelength &w) {
  SummaryTable t{OI2_WAVELENGTH};
  t.insname = w.insname;
  t.rows = w.nwave;
  t.eff_wave = w.eff_wave;
  return t;
}

// OI_VIS, OI_VIS2 and OI_T3 tables.
template <class T> SummaryTable describe_measurement(oi2_kind kind, const T &m) {
  SummaryTable t{kind};
  t.insname = m.insname;
  t.arrname = m.arrname;
  t.date_obs = m.date_obs;
  t.rows = m.numrec;
  t.wavebands = m.nwave;
  return t;
}
SummaryTable describe(const oi_vis &v) { return describe_measurement(OI2_VIS, v); }
SummaryTable describe(const oi_vis2 &v) { return describe_measurement(OI2_VIS2, v); }
SummaryTable describe(const oi_t3 &v) { return describe_measurement(OI2_T3, v); }

// The heading shows the dataset's count field; the lines come from the list.
template <class T> SummarySection section(oi2_kind kind, int count, GList *list) {
  SummarySection s{kind, count, {}};
  for (GList *link = list; link; link = link->next)
    s.tables.push_back(describe(*static_cast<const T *>(link->data)));
  return s;
}

std::string summary_text(const oi_fits *pOi) {
  return oifits::format_summary({
      section<oi_array>(OI2_ARRAY, pOi->numArray, pOi->arrayList),
      section<oi_wavelength>(OI2_WAVELENGTH, pOi->numWavelength, pOi->wavelengthList),
      section<oi_vis>(OI2_VIS, pOi->numVis, pOi->visList),
      section<oi_vis2>(OI2_VIS2, pOi->numVis2, pOi->vis2List),
      section<oi_t3>(OI2_T3, pOi->numT3, pOi->t3List),
  });
}

} // namespace

const char *format_oi_fits_summary(const oi_fits *pOi) {
  if (!pGStr)
    pGStr = g_string_sized_new(512);
  const std::string text = summary_text(pOi);
  g_string_truncate(pGStr, 0);
  g_string_append_len(pGStr, text.data(), static_cast<gssize>(text.size()));
  return pGStr->str;
}

// A malloc'd copy, as every block the library hands over is released with
// free.
char *dup_oi_fits_summary(const oi_fits *pOi) { return strdup(summary_text(pOi).c_str()); }

void print_oi_fits_summary(const oi_fits *pOi) {
  std::printf("%s", format_oi_fits_summary(pOi));
}
