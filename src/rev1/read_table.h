// The table reader's reads of the table at the current HDU, for a caller
// that found the table itself (the whole-file read): it passes the layout
// and a cleared record of the table's kind.
#ifndef OIFITS_READ_TABLE_H
#define OIFITS_READ_TABLE_H

#include "exchange.h"
#include "layout.h"

namespace oifits {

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

} // namespace oifits

#endif
