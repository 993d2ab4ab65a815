// Bounds within a binary table's data unit, for the readers of both models:
// CFITSIO takes the rows and the columns' places from the header, which may
// claim more than the file holds or than a row holds.
#ifndef OIFITS_DATA_UNIT_H
#define OIFITS_DATA_UNIT_H

// CFITSIO's table structure (FITSfile); the header lacks C linkage.
extern "C" {
#include <fitsio2.h>
}

#include <climits>

namespace oifits {

// Whether nrows rows of the current table lie within the file's bytes
// after its data start.  Rows of no bytes take none.
inline bool rows_within_file(const FITSfile *file, LONGLONG nrows) {
  const LONGLONG available = file->logfilesize - file->datastart;
  return nrows <= 0 || file->rowlength <= 0 || nrows <= available / file->rowlength;
}

// Whether a cell of `bytes` bytes at offset tbcol of a row lies within the
// row of rowlength bytes.
inline bool cell_within_row(LONGLONG tbcol, LONGLONG bytes, LONGLONG rowlength) {
  return tbcol >= 0 && tbcol + bytes <= rowlength;
}

// Whether a column's repeat (CFITSIO's, from its TFORM) is a count of
// values both models can hold in an int: never negative, at most INT_MAX.
inline bool repeat_in_range(LONGLONG repeat) { return repeat >= 0 && repeat <= INT_MAX; }

} // namespace oifits

#endif
