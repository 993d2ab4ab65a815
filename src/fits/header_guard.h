// Moving between HDUs without letting CFITSIO parse a header that would
// overrun its own buffers.
#ifndef OIFITS_HEADER_GUARD_H
#define OIFITS_HEADER_GUARD_H

#include <cstddef>
#include <functional>

#include "exchange.h"

namespace oifits {

// Bytes of the file a caller holds already (a header it has read, or the
// whole file in memory): copy(offset, n, out) puts the n bytes at offset
// in the file at out; false where it holds them not.
using HeldBytes = std::function<bool(long long offset, std::size_t n, char *out)>;

// As fits_movrel_hdu(fptr, 1, hdutype, pStatus), after checking the cards
// of the next header (and, from the primary HDU, of the primary header,
// which CFITSIO parsed unchecked as it opened the file): a card CFITSIO 4.2
// cannot parse safely, or a mandatory card whose value it would misread,
// gives CFITSIO's status for that card with a message, and the file stays
// at the current HDU.  The blocks of a header `held` gives are checked
// from those bytes, not read again through CFITSIO.
STATUS move_to_next_hdu(fitsfile *fptr, int *hdutype, STATUS *pStatus,
                        const HeldBytes &held = nullptr);

// The primary header of a file held whole: its cards as CFITSIO counts
// them (blank ones before END left out), where its data start, and whether
// CFITSIO opens it alike once it holds only its first three cards (SIMPLE,
// BITPIX, NAXIS = 0) and END: it has no data, and no other card holds a
// value CFITSIO keeps.
struct HeldPrimary {
  int cards = 0;
  long long data = 0;
  bool reducible = false;
};

// The block of 2880 bytes at an offset of a file held in memory; null
// where it is not held.
using HeldBlock = std::function<const char *(long long offset)>;

// Whether CFITSIO reads a file of `size` bytes held in memory as it reads
// the file from disk: every header from HDU `hdu` at offset `pos` on, up
// to an END card, passes the checks move_to_next_hdu makes, and every HDU,
// sized as CFITSIO sizes it, ends within the bytes, the last at their end
// (or, primary_only, the primary HDU within them).  *primary then
// describes the primary header where HDU 1 was checked.  It leaves no
// message.
bool held_headers_sound(long long size, const HeldBlock &block, int hdu, long long pos,
                        bool primary_only, HeldPrimary *primary);

// Checks every header of the file that CFITSIO has not parsed yet, so that
// CFITSIO's own searches (fits_movnam_hdu, fits_get_num_hdus) parse none
// unchecked, and returns to the current HDU.  Only a header that fails the
// check is a failure here; where the file ends early or a header is
// malformed, CFITSIO's own move will stop and say so.
STATUS check_all_headers(fitsfile *fptr, STATUS *pStatus);

} // namespace oifits

#endif
