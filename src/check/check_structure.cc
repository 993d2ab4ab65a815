// Structure: the tables a file must have and may not have, and the primary
// header of a revision-2 file (2005 §5; 2017 §4 and §4.1).
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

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

// EXTVER, an integer, tells tables of one EXTNAME apart where given (the
// standard names tables by ARRNAME, INSNAME and CORRNAME, so files often
// leave it out: only values given are compared).
void check_extver(Context &c) {
  std::set<std::pair<std::string, long>> seen;
  for (std::size_t i = 0; i < c.data.ntables; ++i) {
    const oi2_table *t = c.data.tables[i];
    const Where w = where_of(c.data, t);
    std::string value;
    const char type = kept_value(t, "EXTVER", &value);
    if (type && type != 'I') {
      c.report.add(kKeyExtver, w, "EXTVER", 0, value);
      continue;
    }
    if (type && !seen.insert({w.extname, std::atol(value.c_str())}).second)
      c.report.add(kExtverRepeat, w, "EXTVER", 0, value);
  }
}

// Whether the data tables name more than one target of OI_TARGET (with
// one target there, a second one named is ref.target_id's).
bool several_targets(const oi2_dataset &d) {
  const oi2_table *targets = oi2_nth(&d, OI2_TARGET, 0);
  if (!targets || targets->numrec < 2)
    return false;
  bool any = false;
  int32_t first = 0;
  for (std::size_t i = 0; i < d.ntables; ++i) {
    const oi2_table *t = d.tables[i];
    const AnyColumn *col = t->kind >= OI2_VIS && t->kind <= OI2_FLUX ? column(t, "TARGET_ID")
                                                                      : nullptr;
    const auto *ids = col ? static_cast<const int32_t *>(col->data) : nullptr;
    for (long row = 0; ids && row < t->numrec; ++row) {
      if (any && ids[row] != first)
        return true;
      first = ids[row];
      any = true;
    }
  }
  return false;
}

// The primary header's keywords follow the layout of OI2_PRIMARY.
void check_primary(Context &c) {
  if (c.revision != 2)
    return;
  const Kind &k = kind_of(OI2_PRIMARY);
  for (int i = 0; i < k.nkeywords; ++i) {
    const oi2_item &item = k.keywords[i].item;
    const auto &key = field<oi2_text_key>(&c.data.primary, k.keywords[i].offset);
    if ((item.required & (1u << 2)) && !key.present)
      c.report.add(kPrimaryKeyword, kPrimary, item.name, 0, "");
    else if ((item.required & (1u << 2)) && blank(key.value))
      c.report.add(kPrimaryBlank, kPrimary, item.name, 0, "");
  }
  const oi2_text_key &content = c.data.primary.content;
  if (content.present && std::strcmp(content.value, "OIFITS2") != 0)
    c.report.add(kPrimaryContent, kPrimary, "CONTENT", 0, content.value);
  const oi2_text_key &object = c.data.primary.object;
  if (object.present && !blank(object.value) && std::strcmp(object.value, "MULTI") != 0 &&
      several_targets(c.data))
    c.report.add(kPrimaryObject, kPrimary, "OBJECT", 0, object.value);
}

} // namespace

void check_structure(Context &c) {
  check_tables(c);
  check_extver(c);
  check_primary(c);
}

} // namespace oifits::check
