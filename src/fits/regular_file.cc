#include "regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace oifits {

bool RegularFile::fail(Failure failure, int number) {
  failure_ = failure;
  errno_ = number;
  return false;
}

// The kind is looked at before the open (a device's open may act) and
// again on what was opened (the name may have changed meanwhile).
RegularFile::RegularFile(const char *path) {
  auto regular = [this](const struct stat &st) {
    return S_ISREG(st.st_mode) || fail(S_ISDIR(st.st_mode) ? kFolder : kNotRegular);
  };
  struct stat before;
  if (stat(path, &before) != 0) {
    fail(kSystem, errno);
  } else if (regular(before)) {
    fd_ = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 || fstat(fd_, &st_) != 0)
      fail(kSystem, errno);
    else
      regular(st_);
  }
}

RegularFile::~RegularFile() {
  if (fd_ >= 0)
    close(fd_);
}

std::string RegularFile::message() const {
  switch (failure_) {
  case kNone:
    return "";
  case kSystem:
    return std::strerror(errno_);
  case kFolder:
    return "a folder";
  case kNotRegular:
    break;
  }
  return "not a regular file";
}

} // namespace oifits
