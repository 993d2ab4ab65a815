// Compares two revision-2 datasets through the model's generic layout
// access (oi2_keyword_field, oi2_column_field), so that every keyword and
// column of every kind is compared and none is listed by hand.
#ifndef OIFITS_TESTS_SAME_DATASET2_H
#define OIFITS_TESTS_SAME_DATASET2_H

#include <string>

#include "oifits2.h"

namespace oifits {

// The first difference between `a` and the dataset `b` written from it
// with oi2_write and read back, as a short text; empty when there is none.
// Compared: the primary header's keywords and kept cards; the tables in
// order, each with its kind, revision, numrec, nwave, every keyword and
// column (presence, unit, values), kept cards and kept column names; the
// count of other extensions.  Values are compared bit for bit, except that
// any two NaNs are alike; texts as the model holds them, up to their NUL.
// What the writer normalises by design is allowed for:
// - the revision written is the table's clamped to those its kind has
//   (OI_REVN 0 or 3 is read with the nearest layout and written as that);
// - OI_REVN is always written, so has_revn is not compared;
// - FLUXDATA read from a column named FLUX is written as FLUXDATA (the
//   model does not hold the name), so column names are not compared.
std::string dataset2_difference(oi2_dataset &a, oi2_dataset &b);

} // namespace oifits

#endif
