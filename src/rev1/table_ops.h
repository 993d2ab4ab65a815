// Layout-driven operations on whole table records, shared by the releases,
// the duplicates and the whole-file code.
#ifndef OIFITS_TABLE_OPS_H
#define OIFITS_TABLE_OPS_H

#include "layout.h"
#include "oifile.h"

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

// Reads the table at the current HDU into a cleared record, as the table
// readers do once they have found it, reporting a failure under the
// layout's reader name.
STATUS read_current_table(fitsfile *fptr, const Layout &layout, void *table,
                          STATUS *pStatus);

// Reads the table at the current HDU into a cleared record as
// read_current_table does, but quietly: no revision warning is printed and
// no failure reported, for a read made ahead of the table's turn.
STATUS read_table_ahead(fitsfile *fptr, const Layout &layout, void *table,
                        STATUS *pStatus);

// Prints the revision warning of a table read (ahead) successfully, if its
// revision calls for one.
void warn_revision(const Layout &layout, const void *table);

// Gives back every array the table owns (not the record).
void release_table(const Layout &layout, void *table);

// A deep copy in a new malloc'd record, or null (nothing kept) when memory
// runs out.
void *duplicate_table(const Layout &layout, const void *table,
                      std::size_t record_size);

// Indexes the ARRNAME and INSNAME of a measurement table in the dataset,
// as a whole-file read does (keys point into the table's own fields).
void index_names(oi_fits *pOi, char *arrname, char *insname);

} // namespace oifits

#endif
