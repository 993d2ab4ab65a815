/*
 * Opens a CFITSIO file under a temporary name when the target is a plain path, and publishes it by
 * rename in finish(). The constructor sets temp_ and final_ only once the temporary file exists;
 * finish() clears temp_ after the rename, and the destructor unlinks whatever temp_ still names.
 * For other names both stay empty, so finish() only closes the file.
 */
#include "safe_write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics.h"

namespace oifits {
namespace {

bool plain_path(const std::string &name) {
  return !name.empty() && name != "-" && name.find("://") == std::string::npos &&
         name.find('[') == std::string::npos;
}

bool sync_path(const std::string &path, int flags) {
  int fd = ::open(path.c_str(), flags);
  if (fd < 0)
    return false;
  bool ok = ::fsync(fd) == 0;
  // close comes first in the &&, so the descriptor is released even when fsync failed.
  return ::close(fd) == 0 && ok;
}

} // namespace

SafeFile::SafeFile(const char *filename, STATUS *pStatus) {
  if (*pStatus)
    return;
  const bool replace = filename[0] == '!';
  std::string name = filename + (replace ? 1 : 0);
  if (!plain_path(name)) {
    fits_create_file(&fptr_, filename, pStatus);
    return;
  }
  struct stat st;
  if (!replace && ::stat(name.c_str(), &st) == 0)
  {
    fail(pStatus, FILE_NOT_CREATED, "the file exists (a leading '!' replaces it)");
    return;
  }
  std::size_t slash = name.rfind('/');
  // The slash stays with the directory: "out/a.fits" gives "out/" and "a.fits". The temporary file
  // shares that directory because rename cannot cross file systems.
  std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // Unique among the process's live writers (pid and this object's
  // address); CFITSIO refuses to create it if it exists all the same.
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp%ld-%p", long(::getpid()),
                static_cast<void *>(this));
  std::string temp = dir + "." + base + suffix;
  if (fits_create_file(&fptr_, temp.c_str(), pStatus))
    return;
  temp_ = temp;
  final_ = name;
}

SafeFile::~SafeFile() {
  STATUS status = 0;
  if (fptr_)
    fits_close_file(fptr_, &status);
  if (!temp_.empty())
    ::unlink(temp_.c_str());
}

STATUS SafeFile::finish(STATUS *pStatus) {
  if (fptr_) {
    STATUS close_status = 0;
    // An earlier error stays in *pStatus, as the close then reports into its own status.
    fits_close_file(fptr_, *pStatus ? &close_status : pStatus);
    fptr_ = nullptr;
  }
  if (*pStatus || final_.empty())
    return *pStatus; // the destructor removes the temporary file
  std::size_t slash = final_.rfind('/');
  std::string dir = slash == std::string::npos ? "." : final_.substr(0, slash + 1);
  // Synced before the rename, so a crash cannot leave the final name on unwritten data.
  if (!sync_path(temp_, O_RDONLY) || std::rename(temp_.c_str(), final_.c_str()) != 0)
    fail(pStatus, FILE_NOT_CREATED, "cannot move the written file into place");
  else
    temp_.clear();
  // The rename changes the directory, which needs its own sync to survive a crash.
  sync_path(dir, O_RDONLY | O_DIRECTORY);
  return *pStatus;
}

} // namespace oifits
