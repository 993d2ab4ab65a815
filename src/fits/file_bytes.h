// Whether CFITSIO reads a file straight from disk, a small file's bytes
// read whole, and a disk file's bytes read beside CFITSIO (so that threads
// can read their own rows: a CFITSIO handle serves one thread).
#ifndef OIFITS_FILE_BYTES_H
#define OIFITS_FILE_BYTES_H

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "exchange.h"

namespace oifits {

// Whether CFITSIO would read the file `url` names straight from disk: the
// file:// driver, no output copy, row filter, binning or column selection.
// The disk file's name goes to `name` (FLEN_FILENAME bytes) and whether
// the url also names an HDU to `extension`.  It may leave messages.
bool disk_file(const char *url, char *name, bool *extension);

// Files up to this size may be read whole into memory.
constexpr long long kInMemoryLimit = 4LL << 20;

// Whether CFITSIO opens `filename` as the disk file of that very name:
// no driver prefix, extension, filter, template or special name (stdin).
// Names of other characters take the ordinary open.  It may leave messages.
bool plain_file_name(const char *filename);

using FileCopy = std::unique_ptr<char, decltype(&std::free)>;

// The bytes of a small regular file (up to kInMemoryLimit) of whole FITS
// blocks that starts as a FITS file (so CFITSIO would take it for no
// compressed file), and its size; or null.
FileCopy small_file_bytes(const char *filename, std::size_t *size);

// Whether all n bytes at offset of the file open as fd were read into out
// (pread, whose position is its own: safe on any thread).
bool read_at(int fd, long long offset, std::size_t n, void *out);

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
