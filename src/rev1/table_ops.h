// Layout-driven operations on whole table records, shared by the releases,
// the duplicates, the dataset and the conversions.
#ifndef OIFITS_TABLE_OPS_H
#define OIFITS_TABLE_OPS_H

#include <cstddef>

#include "layout.h"

namespace oifits {

// Calls fn(slot, row, column) for every per-channel array pointer of the
// n rows, row by row and in column order.
template <class Fn>
void for_each_channel_array(const Layout &layout, char *rows, long n, Fn fn) {
  if (!rows || layout.channel_column < 0)
    return;
  // The per-channel columns, picked once rather than on every row.
  const Column *arrays[kMaxRowColumns];
  int narrays = 0;
  for (int i = 0; i < layout.ncolumns; ++i)
    if (layout.columns[i].place == Place::PerChannel)
      arrays[narrays++] = &layout.columns[i];
  for (long r = 0; r < n; ++r)
    for (int k = 0; k < narrays; ++k)
      fn(field<void *>(rows + r * layout.row_size, arrays[k]->offset), r, *arrays[k]);
}

// Gives back every array the table owns (not the record).
void release_table(const Layout &layout, void *table);

// A deep copy in a new malloc'd record, or null (nothing kept) when memory
// runs out.
void *duplicate_table(const Layout &layout, const void *table,
                      std::size_t record_size);

} // namespace oifits

#endif
