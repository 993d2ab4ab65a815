// A file named by a user, opened as the name says: a regular file read
// through its descriptor's name, so that CFITSIO never takes the name for
// its own syntax ('[', '!', "mem://"), waits on a FIFO or opens a device.
#ifndef OIFITS_REGULAR_FILE_H
#define OIFITS_REGULAR_FILE_H

#include <string>
#include <sys/stat.h>

namespace oifits {

class RegularFile {
public:
  enum Failure { kNone, kSystem, kFolder, kNotRegular };
  explicit RegularFile(const char *path);
  ~RegularFile();
  RegularFile(const RegularFile &) = delete;
  RegularFile &operator=(const RegularFile &) = delete;

  Failure failure() const { return failure_; }
  int error_number() const { return errno_; } // for kSystem
  // What failed, in words: strerror's, "a folder" or "not a regular file".
  std::string message() const;
  int fd() const { return fd_; }
  const struct stat &status() const { return st_; }
  // The name CFITSIO opens.
  std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
  bool fail(Failure failure, int number = 0);
  int fd_ = -1;
  struct stat st_ {};
  Failure failure_ = kNone;
  int errno_ = 0;
};

} // namespace oifits

#endif
