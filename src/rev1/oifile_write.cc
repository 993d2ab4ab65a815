// The whole-file write: a dataset as a new file.
#include "oifile.h"

#include "diagnostics.h"
#include "oifile_kinds.h"
#include "staged_file.h"

using namespace oifits;

namespace {

// Creates the file, appends the target table and every listed table, each
// kind numbering its EXTVER from 1, and closes it.
void write_dataset(const char *filename, const oi_fits &oi, STATUS *pStatus) {
  fitsfile *fptr;
  if (fits_create_file(&fptr, filename, pStatus))
    return;
  kTargetKind.write(fptr, &oi.targets, 0, pStatus);
  for (const V1Kind &kind : kListedKinds) {
    int extver = 1;
    for (GList *link = oi.*kind.list; link; link = link->next)
      kind.write(fptr, link->data, extver++, pStatus);
  }
  // Closed with a status of its own: with a failure already set, CFITSIO
  // closes without completing the current table (its NAXIS2 and padding),
  // which leaves a broken file.  The first failure is the one returned.
  STATUS closing = 0;
  fits_close_file(fptr, &closing);
  if (*pStatus == 0)
    *pStatus = closing;
}

} // namespace

STATUS write_oi_fits(const char *filename, oi_fits oi, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  write_whole_file(filename, [&oi](const char *name, STATUS *s) { write_dataset(name, oi, s); },
                   pStatus);
  report_failure("write_oi_fits", *pStatus);
  return *pStatus;
}
