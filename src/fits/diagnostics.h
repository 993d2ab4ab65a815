// The two kinds of message every reader and writer prints.
#ifndef OIFITS_DIAGNOSTICS_H
#define OIFITS_DIAGNOSTICS_H

#include "exchange.h"

namespace oifits {

// "CFITSIO error in <function>:" and CFITSIO's report, on standard error,
// when *pStatus is set and oi_hush_errors is zero.
void report_failure(const char *function, STATUS status);

// Puts a message on CFITSIO's error stack and sets the status.
void fail(STATUS *pStatus, STATUS code, const char *message);

} // namespace oifits

#endif
