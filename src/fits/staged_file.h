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

// What write_file_at gives for an existing target that is neither a regular
// file nor a folder (a device, FIFO or socket).
constexpr int kNotRegularFile = -1;

// Writes a whole file at `path`, a path taken literally (never CFITSIO's
// syntax), as write_whole_file does a plain name: `write` gets a name that
// CFITSIO takes as a plain disk file (in a private folder made beside the
// target, reached through /proc/self/fd), and that file takes the target's
// name only when the whole write succeeded.  An existing target is
// replaced only with `replace`, and only when it is a regular file (or a
// link to one, which the new file replaces); the new file keeps its
// permission bits.  Nothing at the target is touched before that.  Gives 0,
// or what refused or failed outside CFITSIO: an errno value (EEXIST, EISDIR,
// ENOENT, ...) or kNotRegularFile.  A failure of `write` is in *pStatus, its
// messages naming `path`.
int write_file_at(const char *path, bool replace, const FileWriter &write, STATUS *pStatus);

} // namespace oifits

#endif
