// The revision-2 reader's matching of a table's columns to the model.
#ifndef OIFITS_READ_COLUMNS_H
#define OIFITS_READ_COLUMNS_H

#include <functional>
#include <string>
#include <vector>

// CFITSIO's table structure (FITSfile, tcolumn); the header lacks C linkage.
extern "C" {
#include <fitsio2.h>
}

#include "decode.h"
#include "oi2_kept.h"

namespace oifits {

// Where a model column's cells are in the file's rows, and how to decode.
struct Source {
  const ColumnSpec *desc;
  int colnum;
  int stored;   // CFITSIO type code of the stored values
  long offset;  // of the cell in a row
  long width;   // bytes of the cell (text)
  long values;  // values a row in the model
  double scale, zero;
  Decoder plain; // a cast that cannot fail, else null: convert checks
  StoredForm *copy; // where the stored cells are kept too, else null
};

// The columns of a table that the model reads, and what the read leaves out.
struct ColumnMatch {
  std::vector<Source> sources;
  std::vector<const ColumnSpec *> skipped; // model columns the read leaves out
  bool skipped_kept = false;               // other columns it leaves out
};

using Say = std::function<void(const std::string &)>;   // a note on the table
using Wants = std::function<bool(const std::string &)>; // whether a column is read

// Matches the file's columns to the kind's: each a source of the model's
// column, its stored form in kept->forms and its TUNIT in the table, or a
// column kept as it is in kept->columns; the channel count into the table.
ColumnMatch match_columns(FITSfile *file, const Kind &kind, oi2_table *table,
                          std::vector<ColumnCards> &cards, oi2_kept *kept,
                          const Wants &wants, const Say &say);

// The kept cells of a text column are dropped where each is what the
// writer writes from the model: its text and blanks (not NUL bytes, not
// more than 70 characters).
void drop_plain_text(const std::vector<Source> &sources);

} // namespace oifits

#endif
