// Writing a whole file so that an existing file is replaced only once the
// whole write succeeded: a temporary file beside it, synced, then renamed.
#ifndef OIFITS_SAFE_WRITE_H
#define OIFITS_SAFE_WRITE_H

#include <string>

#include "exchange.h"

namespace oifits {

class SafeFile {
public:
  // Creates the file to write.  A leading '!' allows replacing an existing
  // file; without it an existing file is FILE_NOT_CREATED.  Names that are
  // not plain paths ("mem://", extended syntax) are created directly.
  SafeFile(const char *filename, STATUS *pStatus);
  // Closes and removes the file when finish was not reached.
  ~SafeFile();
  SafeFile(const SafeFile &) = delete;
  SafeFile &operator=(const SafeFile &) = delete;

  fitsfile *get() const { return fptr_; }
  // Closes the file and, when *pStatus is 0, moves it into place; on a
  // failure removes it, leaving any existing file untouched.
  STATUS finish(STATUS *pStatus);

private:
  fitsfile *fptr_ = nullptr;
  std::string final_; // the path renamed to, "" when written directly
  std::string temp_;
};

} // namespace oifits

#endif
