/*
 * Prints CFITSIO's error stack to standard error unless silenced, and pushes the readers' and
 * writers' own messages onto that stack.
 */
#include "diagnostics.h"

#include <cstdio>

namespace oifits {

void report_failure(const char *function, STATUS status) {
  if (status == 0 || oi_hush_errors)
    return;
  std::fprintf(stderr, "CFITSIO error in %s:\n", function);
  fits_report_error(stderr, status);
}

void fail(STATUS *pStatus, STATUS code, const char *message) {
  fits_write_errmsg(message);
  *pStatus = code;
}

} // namespace oifits
