// The summary of a revision-2 dataset: the same lines as the revision-1
// summary for the tables both have, then the tables only revision 2 has.
#include "oifits2_summary.h"

#include <cstring>

#include "summary_lines.h"

namespace {

using oifits::SummarySection;
using oifits::SummaryTable;

// A keyword's text, "" when the table lacks it (as the revision-1 records
// hold an absent ARRNAME).
const char *text(const oi2_text_key &key) { return key.present ? key.value : ""; }
int number(const oi2_int_key &key) { return key.present ? key.value : 0; }

template <class T> const T &as(const oi2_table &t) { return reinterpret_cast<const T &>(t); }

// The OI_VIS, OI_VIS2, OI_T3 and OI_FLUX names.
template <class T> void measurement(SummaryTable &t, const T &m) {
  t.insname = text(m.insname);
  t.arrname = text(m.arrname);
  t.date_obs = text(m.date_obs);
}

SummaryTable describe(const oi2_table &table) {
  SummaryTable t{table.kind};
  t.rows = table.numrec;
  t.wavebands = table.nwave;
  switch (table.kind) {
  case OI2_ARRAY:
    t.arrname = text(as<oi2_array>(table).arrname);
    break;
  case OI2_WAVELENGTH:
    t.insname = text(as<oi2_wavelength>(table).insname);
    t.eff_wave = as<oi2_wavelength>(table).eff_wave.data;
    break;
  case OI2_VIS:
    measurement(t, as<oi2_vis>(table));
    break;
  case OI2_VIS2:
    measurement(t, as<oi2_vis2>(table));
    break;
  case OI2_T3:
    measurement(t, as<oi2_t3>(table));
    break;
  case OI2_FLUX:
    measurement(t, as<oi2_flux>(table));
    t.calstat = text(as<oi2_flux>(table).calstat);
    break;
  case OI2_CORR:
    t.corrname = text(as<oi2_corr>(table).corrname);
    t.size = number(as<oi2_corr>(table).ndata);
    break;
  case OI2_INSPOL:
    t.arrname = text(as<oi2_inspol>(table).arrname);
    t.date_obs = text(as<oi2_inspol>(table).date_obs);
    t.size = number(as<oi2_inspol>(table).npol);
    break;
  default:
    break;
  }
  return t;
}

} // namespace

// One pass over the tables, each put in its kind's section.
char *oi2_format_summary(const oi2_dataset *pData) {
  std::vector<SummarySection> sections;
  for (int k = OI2_ARRAY; k <= OI2_INSPOL; ++k)
    sections.push_back({static_cast<oi2_kind>(k), 0, {}});
  for (std::size_t i = 0; i < pData->ntables; ++i) {
    const oi2_table &table = *pData->tables[i];
    if (table.kind < OI2_ARRAY || table.kind > OI2_INSPOL)
      continue; // the targets have no lines
    SummarySection &section = sections[table.kind - OI2_ARRAY];
    section.tables.push_back(describe(table));
    ++section.count;
  }
  return strdup(oifits::format_summary(sections).c_str());
}
