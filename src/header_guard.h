// Moving between HDUs without letting CFITSIO parse a header that would
// overrun its own buffers.
#ifndef OIFITS_HEADER_GUARD_H
#define OIFITS_HEADER_GUARD_H

#include "exchange.h"

namespace oifits {

// As fits_movrel_hdu(fptr, 1, hdutype, pStatus), after checking the cards
// of the next header: a card CFITSIO 4.2 cannot parse safely gives
// NO_QUOTE with a message, and the file stays at the current HDU.
STATUS move_to_next_hdu(fitsfile *fptr, int *hdutype, STATUS *pStatus);

} // namespace oifits

#endif
