// Whether CFITSIO reads a file straight from disk, and that file's bytes
// read beside CFITSIO (so that threads can read their own rows: a CFITSIO
// handle serves one thread).
#ifndef OIFITS_FILE_BYTES_H
#define OIFITS_FILE_BYTES_H

#include <cstddef>

#include "exchange.h"

namespace oifits {

// Whether CFITSIO would read the file `url` names straight from disk: the
// file:// driver, no output copy, row filter, binning or column selection.
// The disk file's name goes to `name` (FLEN_FILENAME bytes) and whether
// the url also names an HDU to `extension`.  It may leave messages.
bool disk_file(const char *url, char *name, bool *extension);

class FileBytes {
public:
  // Open only where an offset in the file is an offset in what CFITSIO
  // reads: CFITSIO reads a plain disk file itself (not a compressed file,
  // not a filtered copy in memory), and the file opened here by the same
  // name is a regular file of the size CFITSIO sees.
  explicit FileBytes(fitsfile *fptr);
  ~FileBytes();
  FileBytes(const FileBytes &) = delete;
  FileBytes &operator=(const FileBytes &) = delete;

  bool open() const { return fd_ >= 0; }
  // Whether all n bytes at offset were read into out; safe on any thread.
  bool read(long long offset, std::size_t n, unsigned char *out) const;

private:
  int fd_ = -1;
};

} // namespace oifits

#endif
