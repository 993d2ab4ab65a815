// Structure: the tables a file must have and may not have, and the primary
// header of a revision-2 file (2005 §5; 2017 §4 and §4.1).
#include <cstring>

#include "check.h"

namespace oifits::check {
namespace {

void check_tables(Context &c) {
  const oi2_dataset &d = c.data;
  const std::size_t targets = oi2_count(&d, OI2_TARGET);
  if (targets == 0)
    c.report.add(kNoTarget, kFile, "", 0, "");
  else if (targets > 1)
    c.report.add(kManyTargets, kFile, "", 0, std::to_string(targets));
  if (oi2_count(&d, OI2_WAVELENGTH) == 0)
    c.report.add(kNoWavelength, kFile, "", 0, "");
  if (oi2_count(&d, OI2_VIS) + oi2_count(&d, OI2_VIS2) + oi2_count(&d, OI2_T3) +
          oi2_count(&d, OI2_FLUX) == 0)
    c.report.add(kNoData, kFile, "", 0, "");
  if (c.revision == 2 && oi2_count(&d, OI2_ARRAY) == 0)
    c.report.add(kNoArray, kFile, "", 0, "");
  if (c.revision == 1)
    for (std::size_t i = 0; i < d.ntables; ++i)
      if (d.tables[i]->kind > OI2_T3)
        c.report.add(kRev2Table, where_of(d, d.tables[i]), "", 0, "");
  for (std::size_t i = 0; i < d.nothers; ++i) {
    const char *name = oi2_other_extname(d.others[i]);
    if (std::strncmp(name, "OI_", 3) == 0)
      c.report.add(kUnknownTable, {oi2_other_hdu(d.others[i]), name}, "EXTNAME", 0, name);
  }
}

// The primary header's keywords follow the layout of OI2_PRIMARY.
void check_primary(Context &c) {
  if (c.revision != 2)
    return;
  const Kind &k = kind_of(OI2_PRIMARY);
  for (int i = 0; i < k.nkeywords; ++i) {
    const oi2_item &item = k.keywords[i].item;
    if ((item.required & (1u << 2)) &&
        !field<oi2_text_key>(&c.data.primary, k.keywords[i].offset).present)
      c.report.add(kPrimaryKeyword, kPrimary, item.name, 0, "");
  }
  const oi2_text_key &content = c.data.primary.content;
  if (content.present && std::strcmp(content.value, "OIFITS2") != 0)
    c.report.add(kPrimaryContent, kPrimary, "CONTENT", 0, content.value);
}

} // namespace

void check_structure(Context &c) {
  check_tables(c);
  check_primary(c);
}

} // namespace oifits::check
