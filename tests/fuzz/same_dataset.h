// Compares two datasets field by field, following the table layouts, so
// that every field the layouts describe is compared and none is listed by
// hand.
#ifndef OIFITS_TESTS_SAME_DATASET_H
#define OIFITS_TESTS_SAME_DATASET_H

#include <string>

#include "oifile.h"

namespace oifits {

// The first difference between `a` and the dataset `b` written from it and
// read back, as a short text; empty when there is none.  Values are
// compared bit for bit, except that any two NaNs are alike (CFITSIO need
// not keep a NaN's payload); texts up to their NUL, without trailing
// blanks, which FITS texts do not hold.  `b`'s revisions must
// be 1, whatever `a`'s are.
std::string dataset_difference(const oi_fits &a, const oi_fits &b);

} // namespace oifits

#endif
