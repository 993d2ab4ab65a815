// Compares two revision-2 datasets through the model's generic layout
// access (oi2_keyword_field, oi2_column_field), so that every keyword and
// column of every kind is compared and none is listed by hand.  Shared by
// the tests and the fuzz target.
#ifndef OIFITS_TESTS_SAME_DATASET2_H
#define OIFITS_TESTS_SAME_DATASET2_H

#include <cstddef>
#include <string>

#include "oifits2.h"

namespace oifits {

// How two datasets are to match.
enum class Match {
  // Two reads of one file (on threads, or of all it asks for): every
  // item bit for bit, heads (revision, OI_REVN, HDU), partial marks, other
  // extensions' HDUs and names, and the notes.
  Exact,
  // `b` written from `a` with oi2_write and read back: values bit for bit
  // but any two NaNs alike, allowing for what the writer normalises by
  // design: the revision written is the table's clamped to those its kind
  // has (OI_REVN 0 or 3 is read with the nearest layout and written as
  // that); OI_REVN is always written, so whether the file had it is not
  // compared; a model column's name is not the model's (FLUXDATA is read
  // from a column named FLUX, and written so until the table is brought to
  // a revision), so column names are not compared;
  // HDU numbers and notes are not compared.
  WrittenBack,
};

// The first difference between `a` and `b`, as a short text; empty when
// there is none.  Compared through the model's layout access: the primary
// header's keywords and kept cards, the tables in order with their kind,
// numrec, nwave, every keyword and column (presence, unit, values; texts
// as the model holds them, up to their NUL), kept cards and kept column
// names, and the count of other extensions; more as `match` says.
std::string dataset2_difference(oi2_dataset &a, oi2_dataset &b, Match match);

// The first value of column i that differs between two tables of one kind
// and size whose column is present, or -1.
long first_different_value(oi2_table *a, oi2_table *b, int i, Match match);

// Bytes of one value of a column of `type` in its block.
std::size_t value_bytes(oi2_type type);

} // namespace oifits

#endif
