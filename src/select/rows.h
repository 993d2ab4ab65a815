// A table made of rows of other tables of its kind (targets, stations):
// the header, keywords and kept items of one of them, the rows of any.
#ifndef OIFITS_SELECT_ROWS_H
#define OIFITS_SELECT_ROWS_H

#include <vector>

#include "oifits2.h"

namespace oifits {

struct RowRef {
  const oi2_table *table;
  long row;
};

// A new table of base's kind (one without channels) with base's head,
// keywords, cards and kept columns, whose row k is rows[k]: every column
// present in any of those tables is present, a row from a table without it
// filled with NaN, 0 or "" (kept columns: from the row's table where it
// keeps a column of that name and format, else zero bytes).  Base's stored
// cells stay where its rows stay in place.  Null when out of memory.
oi2_table *gather_rows(const oi2_table *base, const std::vector<RowRef> &rows);

// The model columns of the gathered table t that a table of `rows` lacks
// (its rows filled), each with the first such table.
struct FilledColumn {
  const char *name;
  const oi2_table *lacking;
};
std::vector<FilledColumn> filled_columns(oi2_table *t, const std::vector<RowRef> &rows);

} // namespace oifits

#endif
