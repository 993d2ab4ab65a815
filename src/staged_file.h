// Writing a whole file so that a failure never leaves a broken file behind
// nor loses the one it was to replace.
#ifndef OIFITS_STAGED_FILE_H
#define OIFITS_STAGED_FILE_H

#include <functional>

#include "exchange.h"

namespace oifits {

// Creates, writes and closes a FITS file under the name it is given, in
// CFITSIO's syntax.
using FileWriter = std::function<void(const char *name, STATUS *pStatus)>;

// Calls `write` so that a plain disk file named by `filename` appears only
// whole: `write` gets a new name in a private folder made beside the
// target, and that file takes the target's name, after it is flushed to
// disk, only when the whole write succeeded; otherwise it is removed and
// whatever the target was stays untouched.  Without a leading "!" an
// existing file is never replaced (CFITSIO's FILE_NOT_CREATED).  Names that
// are not plain disk files (CFITSIO's "mem://" and other URL types, "-"
// and "stdout", compressed ".gz" output, extended syntax in brackets or
// parentheses) and existing names that CFITSIO refuses or replaces in its
// own way (no "!", or not a regular file) go to `write` unchanged.
void write_whole_file(const char *filename, const FileWriter &write, STATUS *pStatus);

} // namespace oifits

#endif
