// What the index holds of one file: its record and its granules (one
// target, one night, one INSNAME), from one read of the file.
#ifndef OIFITS_INDEX_GRANULES_H
#define OIFITS_INDEX_GRANULES_H

#include <string>

#include "oifits2_index.h"
#include "sha256.h"

namespace oifits::index {

struct Scanned {
  oi2_granule file{};      // the file's fields alone
  std::string read_error;  // empty when the file was read
  oi2_granules granules{}; // each with the file's path
  Scanned() = default;
  ~Scanned();
  Scanned(const Scanned &) = delete;
  Scanned &operator=(const Scanned &) = delete;
};

// Reads the regular file at `path` (a name taken literally) and fills
// *out: its size, modification time and SHA-256 from the one descriptor
// read, the dataset's granules and the checker's counts.  `sum` is the
// reading thread's, restarted for each file.
void scan_file(const std::string &path, Sha256 &sum, Scanned *out);

// Releases the text fields of one record.
void free_text(oi2_granule &g);

} // namespace oifits::index

#endif
