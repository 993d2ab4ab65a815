// What the flat table and the filter share about a dataset's measurement
// tables: the observables with their errors and correlation indices, and
// the model's columns and keywords found by their names in the layout.
#ifndef OIFITS_SELECT_OBSERVABLES_H
#define OIFITS_SELECT_OBSERVABLES_H

#include <cstddef>
#include <cstdint>

#include "layout.h"
#include "oifits2.h"

namespace oifits {

// One observable of a measurement table, named by the column of its
// values (the layout names the column of its errors; its index into
// OI_CORR is CORRINDX_ and its name); `snr` when a signal-to-noise ratio
// is |value| / error (phases have none).
struct Observable {
  oi2_kind kind;
  const char *value;
  bool snr;
};

inline constexpr Observable kObservables[] = {
    {OI2_VIS, "VISAMP", true},     {OI2_VIS, "VISPHI", false}, {OI2_VIS, "RVIS", false},
    {OI2_VIS, "IVIS", false},      {OI2_VIS2, "VIS2DATA", true}, {OI2_T3, "T3AMP", true},
    {OI2_T3, "T3PHI", false},      {OI2_FLUX, "FLUXDATA", true},
};

// A measurement table: OI_VIS, OI_VIS2, OI_T3 or OI_FLUX.
inline bool is_measurement(oi2_kind kind) {
  return kind == OI2_VIS || kind == OI2_VIS2 || kind == OI2_T3 || kind == OI2_FLUX;
}

// The layout's column of that name in the table's kind, or null.
const ColumnSpec *column_spec(const oi2_table *table, const char *name);

// The block of the table's column of that name, or null when the kind has
// no such column or the table lacks it.
const void *column_block(const oi2_table *table, const char *name);
template <class T> const T *column_values(const oi2_table *table, const char *name) {
  return static_cast<const T *>(column_block(table, name));
}

// The table's blocks of an observable's values, errors and CORRINDX_*, or
// null where the table is of another kind or lacks the column.
const double *observable_values(const oi2_table *table, const Observable &o);
const double *observable_errors(const oi2_table *table, const Observable &o);
const int32_t *observable_corrindx(const oi2_table *table, const Observable &o);

// The value of the table's text keyword of that name, or null when the
// kind has none or the table lacks it.
const char *keyword_text(const oi2_table *table, const char *name);

} // namespace oifits

#endif
