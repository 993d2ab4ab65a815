/*
 * Finds a table's columns and keywords by name: the layout of the table's kind gives a descriptor,
 * whose offset or field then leads to the data in the table itself. The observable accessors go
 * through the same lookup after checking the kind, and null stands for whatever is absent.
 * Returned pointers refer into the table or the layout, not to copies.
 */
#include "observables.h"

#include <cstring>
#include <string>

#include "oi2_kept.h"

namespace oifits {

const ColumnSpec *column_spec(const oi2_table *table, const char *name) {
  const Kind &k = kind_of(table->kind);
  for (int i = 0; i < k.ncolumns; ++i)
    if (std::strcmp(k.columns[i].item.name, name) == 0)
      return &k.columns[i];
  return nullptr;
}

const void *column_block(const oi2_table *table, const char *name) {
  const ColumnSpec *desc = column_spec(table, name);
  if (!desc)
    return nullptr;
  ColumnField f = column_field(const_cast<oi2_table *>(table), *desc); // read only
  return *f.present ? f.data : nullptr;
}

const double *observable_values(const oi2_table *table, const Observable &o) {
  return o.kind == table->kind ? column_values<double>(table, o.value) : nullptr;
}

const double *observable_errors(const oi2_table *table, const Observable &o) {
  // The error column's name comes from the layout entry of the value column, which may name none.
  const ColumnSpec *desc = o.kind == table->kind ? column_spec(table, o.value) : nullptr;
  return desc && desc->error ? column_values<double>(table, desc->error) : nullptr;
}

const int32_t *observable_corrindx(const oi2_table *table, const Observable &o) {
  // For VISAMP the column looked up is CORRINDX_VISAMP.
  return o.kind == table->kind
             ? column_values<int32_t>(table, (std::string("CORRINDX_") + o.value).c_str())
             : nullptr;
}

const char *keyword_text(const oi2_table *table, const char *name) {
  const Kind &k = kind_of(table->kind);
  for (int i = 0; i < k.nkeywords; ++i)
    if (k.keywords[i].item.type == OI2_STRING && std::strcmp(k.keywords[i].item.name, name) == 0) {
      const auto &key = field<oi2_text_key>(table, k.keywords[i].offset);
      return key.present ? key.value : nullptr;
    }
  return nullptr;
}

} // namespace oifits
